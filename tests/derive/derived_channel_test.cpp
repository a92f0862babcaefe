// Derived channels over blocks of merged rows: sample-and-hold across blocks, empty until every
// input has had a value, the own-samples option, NaN and infinities, and a differential test
// against a plain row-by-row computation on random tables cut into random blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <cstring>

#include "derive/derived_columns.h"

namespace {

using Cell = std::optional<float>;
using Rows = std::vector<std::vector<Cell>>;  // [row][channel]

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Rows first..first+count of rows as one block of the merge's flat layout.
class Block {
public:
    Block(const Rows& rows, std::size_t first, std::size_t count, std::size_t channels, std::size_t capacity = 0)
        : capacity_(std::max(capacity, count)), channels_(channels),
          bytes_(RowBlockView::bytes(capacity_, channels)) {
        const RowTarget t = RowTarget::at(bytes_.data(), channels, capacity_);
        for (std::size_t r = 0; r < count; ++r) {
            t.times[r] = {std::uint32_t(100 + (first + r) / 1000), std::uint32_t((first + r) % 1000)};
            for (std::size_t c = 0; c < channels; ++c) {
                const Cell& cell = rows[first + r][c];
                t.values[c][r] = cell ? *cell : 12345.0f;  // what a value without its bit must not give
                if (cell) t.has[c][r / 64] |= std::uint64_t(1) << (r % 64);
            }
        }
        count_ = count;
    }
    RowBlockView view() const { return RowBlockView::at(bytes_.data(), count_, channels_, capacity_); }

private:
    std::size_t capacity_, channels_, count_ = 0;
    std::vector<unsigned char> bytes_;
};

// The derived column of columns over rows given in blocks of the sizes cuts gives, as cells.
std::vector<Cell> derivedOver(DerivedColumns& columns, const Rows& rows, std::size_t channels,
                              const std::function<std::size_t()>& cut, std::size_t which = 0) {
    std::vector<Cell> out;
    for (std::size_t first = 0; first < rows.size();) {
        const std::size_t n = std::min(cut(), rows.size() - first);
        const Block block(rows, first, n, channels, n + (first % 3) * 70);  // capacities beyond the rows too
        const RowBlockView v = columns.extend(block.view());
        EXPECT_EQ(v.channels, channels + columns.derivedCount());
        for (std::size_t r = 0; r < n; ++r) {
            EXPECT_EQ(v.row(r), block.view().row(r));
            for (std::size_t c = 0; c < channels; ++c) {
                EXPECT_EQ(v.hasValue(r, c), rows[first + r][c].has_value());
                if (rows[first + r][c]) {
                    EXPECT_EQ(std::memcmp(&v.values[c * v.capacity + r], &*rows[first + r][c], 4), 0);
                }
            }
            const std::size_t d = channels + which;
            out.push_back(v.hasValue(r, d) ? Cell(v.value(r, d)) : std::nullopt);
        }
        first += n;
    }
    return out;
}

std::string show(const std::vector<Cell>& cells) {
    std::string s;
    for (const Cell& c : cells) s += (c ? std::to_string(*c) : std::string("_")) + " ";
    return s;
}

bool same(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].has_value() != b[i].has_value()) return false;
        if (a[i] && !(std::isnan(*a[i]) ? std::isnan(*b[i]) : *a[i] == *b[i])) return false;
    }
    return true;
}

const std::vector<std::string> kChannels{"1!a", "b c", "°C"};

TEST(DerivedChannel, HoldsAcrossBlocksAndIsEmptyUntilEveryInputHasAValue) {
    const Rows rows{{1.0f, {}, {}}, {{}, {}, 7.0f}, {{}, 10.0f, {}}, {2.0f, {}, {}}, {{}, {}, 8.0f}, {3.0f, 20.0f, {}}};
    for (std::size_t size : {1, 2, 4, 6}) {
        DerivedColumns d({parseDerivedDefinition("d=\"1!a\" + \"b c\"")}, kChannels);
        EXPECT_EQ(d.columns(), (std::vector<std::string>{"1!a", "b c", "°C", "d"}));
        const auto got = derivedOver(d, rows, 3, [&] { return size; });
        // Row 4 has none of d's inputs: no value there, as for a channel without a sample.
        EXPECT_TRUE(same(got, {{}, {}, 11.0f, 12.0f, {}, 23.0f})) << size << ": " << show(got);
    }
}

TEST(DerivedChannel, OwnSamplesOnlyWhereEveryInputHasOne) {
    const Rows rows{{1.0f, 5.0f, {}}, {{}, 6.0f, 7.0f}, {2.0f, {}, 1.0f}, {3.0f, 7.0f, 2.0f}};
    DerivedColumns d({parseDerivedDefinition("d=\"1!a\" * \"b c\""), parseDerivedDefinition("e=\"°C\"")}, kChannels,
                     true);
    EXPECT_TRUE(same(derivedOver(d, rows, 3, [] { return 3; }), {5.0f, {}, {}, 21.0f}));
    DerivedColumns again({parseDerivedDefinition("d=\"1!a\" * \"b c\""), parseDerivedDefinition("e=\"°C\"")},
                         kChannels, true);
    EXPECT_TRUE(same(derivedOver(again, rows, 3, [] { return 1; }, 1), {{}, 7.0f, 1.0f, 2.0f}));
}

TEST(DerivedChannel, NanAndInfinityAreValues) {
    const Rows rows{{kNaN, 1.0f, {}}, {kInf, {}, {}}, {-kInf, kInf, {}}, {4.0f, kNaN, {}}, {-4.0f, 2.0f, {}}};
    const struct {
        const char* text;
        std::vector<Cell> expected;
    } cases[] = {
        {"d=\"1!a\" + \"b c\"", {kNaN, kInf, kNaN, kNaN, -2.0f}},
        {"d=\"1!a\" > 0", {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}},
        {"d=abs(\"1!a\")", {kNaN, kInf, kInf, 4.0f, 4.0f}},
        {"d=sqrt(\"1!a\")", {kNaN, kInf, kNaN, 2.0f, kNaN}},
        {"d=bit(\"1!a\", 2)", {kNaN, kNaN, kNaN, 1.0f, 1.0f}},
        {"d=max(\"1!a\", 0) * 2 + 1", {}},  // muParser's max with NaN: whatever it gives, given as a value
    };
    for (const auto& c : cases) {
        DerivedColumns d({parseDerivedDefinition(c.text)}, kChannels);
        const auto got = derivedOver(d, rows, 3, [] { return 2; });
        for (const Cell& cell : got) EXPECT_TRUE(cell.has_value()) << c.text;
        if (!c.expected.empty()) {
            EXPECT_TRUE(same(got, c.expected)) << c.text << ": " << show(got);
        }
    }
}

// A page read on its own (as a viewer reads pages) gives what one pass gives, from the place kept
// at its start.
TEST(DerivedChannel, GoesOnFromAKeptPlace) {
    const Rows rows{{1.0f, {}, {}}, {{}, 10.0f, {}}, {{}, {}, 3.0f}, {2.0f, {}, {}}, {{}, 20.0f, {}}};
    const DerivedDefinition d = parseDerivedDefinition("d=\"1!a\" * \"b c\"");
    DerivedChannel pass(d, kChannels);
    std::vector<float> values(8);
    std::vector<std::uint64_t> has(1);
    pass.evaluate(Block(rows, 0, 3, 3).view(), values.data(), has.data());
    const DerivedChannel::Held kept = pass.held();
    pass.evaluate(Block(rows, 3, 2, 3).view(), values.data(), has.data());
    const std::vector<float> onePass(values.begin(), values.begin() + 2);

    DerivedChannel later(d, kChannels);
    later.restore(kept);
    std::fill(values.begin(), values.end(), -1.0f);
    later.evaluate(Block(rows, 3, 2, 3).view(), values.data(), has.data());
    EXPECT_EQ(has[0], 3U);
    EXPECT_EQ(values[0], 20.0f);
    EXPECT_EQ(values[1], 40.0f);
    EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 2), onePass);
    // From the start, the page has no value until b c's first sample in it.
    DerivedChannel fresh(d, kChannels);
    fresh.evaluate(Block(rows, 3, 2, 3).view(), values.data(), has.data());
    EXPECT_EQ(has[0], 2U);
}

TEST(DerivedColumnsErrors, UnknownChannelAndNameTakenArePlaced) {
    try {
        DerivedColumns({parseDerivedDefinition("x=\"1!a\" + \"1!b\"")}, kChannels);
        FAIL();
    } catch (const DeriveError& e) {
        EXPECT_EQ(e.position(), 10U);
        EXPECT_NE(e.reason().find("no channel named \"1!b\""), std::string::npos) << e.reason();
    }
    try {
        DerivedColumns({parseDerivedDefinition("°C=\"1!a\"")}, kChannels);
        FAIL();
    } catch (const DeriveError& e) {
        EXPECT_EQ(e.position(), 0U);
        EXPECT_NE(e.reason().find("already"), std::string::npos) << e.reason();
    }
}

// Random tables: channels at different rates with gaps, their stamps interleaved or shared, NaN
// and infinities now and then; cut into blocks of random sizes (beyond muParser's bulk chunk too).
// Each derived column equals the plain computation: in the rows where any input has a sample, hold
// each input's last value, nothing until each has one (or, with own samples, only where each has
// its own).
TEST(DerivedChannel, EqualsAPlainComputationOnRandomTables) {
    struct Expression {
        const char* text;
        std::function<double(double, double, double)> plain;  // of the three channels
        bool reads[3];
    };
    const Expression expressions[] = {
        {"d=\"1!a\" - \"b c\"", [](double a, double b, double) { return a - b; }, {true, true, false}},
        {"d=(\"1!a\" + 2.5) * \"°C\" / 4", [](double a, double, double c) { return (a + 2.5) * c / 4; }, {true, false, true}},
        {"d=max(\"1!a\", \"b c\") - min(\"b c\", \"°C\")",
         [](double a, double b, double c) { return std::max(a, b) - std::min(b, c); },
         {true, true, true}},
        {"d=\"b c\" > \"1!a\" ? sqrt(abs(\"°C\")) : sin(\"1!a\")",
         [](double a, double b, double c) { return b > a ? std::sqrt(std::fabs(c)) : std::sin(a); },
         {true, true, true}},
        {"d=bit(\"b c\", 3) + 2 * bit(\"b c\", 0)",
         [](double, double b, double) {
             if (!std::isfinite(b)) return std::nan("");
             const auto w = std::uint64_t(std::int64_t(b));
             return double((w >> 3) & 1U) + 2 * double(w & 1U);
         },
         {false, true, false}},
        {"d=\"°C\"", [](double, double, double c) { return c; }, {false, false, true}},
    };
    std::mt19937_64 random(20261218);
    for (int round = 0; round < 12; ++round) {
        // Each channel: a period in rows and a phase, gaps of random lengths.
        const std::size_t rowsCount = 1 + random() % 20000;
        Rows rows(rowsCount, std::vector<Cell>(3));
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t period = 1 + random() % 5;
            const std::size_t phase = random() % (round % 3 == 0 ? 3000 : 7);
            for (std::size_t r = phase; r < rowsCount; r += period) {
                if (random() % 1000 < 3) r += random() % 2000;  // a gap
                if (r >= rowsCount) break;
                const int kind = int(random() % 200);
                rows[r][c] = kind == 0 ? kNaN : kind == 1 ? kInf : kind == 2 ? -kInf
                                                                               : float(int(random() % 2001) - 1000) / 8.0f;
            }
        }
        // A row holds at least one value.
        for (std::size_t r = 0; r < rowsCount; ++r)
            if (!rows[r][0] && !rows[r][1] && !rows[r][2]) rows[r][2] = float(r % 17);
        for (bool own : {false, true}) {
            std::vector<DerivedDefinition> definitions;
            for (const Expression& e : expressions) {
                definitions.push_back(parseDerivedDefinition(e.text));
                definitions.back().name = "d" + std::to_string(definitions.size());
            }
            DerivedColumns columns(definitions, kChannels, own);
            // Every column from one pass over the blocks.
            std::vector<std::vector<Cell>> got(definitions.size());
            const std::size_t maxCut = round % 2 == 0 ? 9000 : 70;
            for (std::size_t first = 0; first < rowsCount;) {
                const std::size_t n = std::min<std::size_t>(1 + random() % maxCut, rowsCount - first);
                const Block block(rows, first, n, 3);
                const RowBlockView v = columns.extend(block.view());
                for (std::size_t e = 0; e < definitions.size(); ++e)
                    for (std::size_t r = 0; r < n; ++r)
                        got[e].push_back(v.hasValue(r, 3 + e) ? Cell(v.value(r, 3 + e)) : std::nullopt);
                first += n;
            }
            for (std::size_t e = 0; e < definitions.size(); ++e) {
                std::vector<Cell> plain;
                std::optional<double> held[3];
                for (std::size_t r = 0; r < rowsCount; ++r) {
                    bool ready = true, any = false;
                    for (std::size_t c = 0; c < 3; ++c) {
                        if (rows[r][c]) held[c] = *rows[r][c];
                        if (!expressions[e].reads[c]) continue;
                        ready = ready && (own ? rows[r][c].has_value() : held[c].has_value());
                        any = any || rows[r][c].has_value();
                    }
                    ready = ready && any;
                    plain.push_back(ready ? Cell(float(expressions[e].plain(held[0].value_or(0), held[1].value_or(0),
                                                                            held[2].value_or(0))))
                                          : std::nullopt);
                }
                EXPECT_TRUE(same(got[e], plain)) << "round " << round << (own ? " own " : " held ") << expressions[e].text;
            }
        }
    }
}

}  // namespace
