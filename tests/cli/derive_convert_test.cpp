// orvik-convert --derive: usage errors placed in the definition, the derived columns of the small
// recording in CSV, a differential test against a plain computation on random recordings (rates,
// gaps, interleaved stamps, NaN and infinities, more rows than one streamed block), and the
// Parquet file read back by DuckDB and hyparquet against the CSV.
#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <optional>
#include <random>

#include "tests/cli/convert_fixture.h"
#include "tests/export/node_check.h"
#include "tests/fixture_writer.h"

namespace {

// The fixture adds nothing to Convert: each test gets a fresh temporary folder that holds run.h5.
class ConvertDerive : public Convert {};

// One command line that must be refused. The arguments are used as given, with the working
// directory set to the test's folder, so the bare name run.h5 finds the recording there.
struct DeriveUsageCase {
    const char* name;
    QStringList args;
    const char* message;  // a part of standard error
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, so a
// failure shows the case's name instead of the raw bytes of the struct.
void PrintTo(const DeriveUsageCase& c, std::ostream* os) { *os << c.name; }

class ConvertDeriveUsage : public Convert, public ::testing::WithParamInterface<DeriveUsageCase> {};

// A refused run must also leave the folder as it was. files() lists hidden names too, so a staging
// file left behind would fail the last check as well as a data file.
TEST_P(ConvertDeriveUsage, ExitsWithTwoAndSaysWhere) {
    const Outcome r = run(GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("orvik-convert: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(GetParam().message)) << r.err.toStdString();
    EXPECT_EQ(files(), QStringList{"run.h5"});
}

// Positions count from 1 within the whole NAME=EXPR text. In "d=ch1 +* 2" the name and "=" take 1
// and 2, and "*" is at 8; the echoed definition is indented by two, so the caret stands in column
// 10. The last argument turns each name into a part of the test's name, which is why the names use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ConvertDeriveUsage,
    ::testing::Values(
        DeriveUsageCase{"syntax", {"--derive", "d=ch1 +* 2", "--data", "d.csv", "run.h5"},
                        "--derive 'd=ch1 +* 2': unexpected operator \"*\" at position 8\n  d=ch1 +* 2\n         ^\n"},
        DeriveUsageCase{"unknown_channel", {"--derive", "d=ch1 - \"ch 3\"", "--data", "d.csv", "run.h5"},
                        "run.h5: --derive 'd=ch1 - \"ch 3\"': the recording has no channel named \"ch 3\" at "
                        "position 9\n  d=ch1 - \"ch 3\"\n          ^\nthe recording's channels: \"ch1\" \"ch2\"\n"},
        DeriveUsageCase{"unknown_channel_with_default_names", {"--derive=d=ch9", "run.h5"}, "no channel named \"ch9\""},
        DeriveUsageCase{"name_of_a_channel", {"--derive", "ch2=ch1*2", "--data", "d.csv", "run.h5"},
                        "a column named \"ch2\" is already there at position 1"},
        DeriveUsageCase{"same_name_twice", {"--derive", "d=ch1", "--derive", "d=ch2", "--data", "d.csv", "run.h5"},
                        "another --derive is named \"d\""},
        DeriveUsageCase{"without_a_value", {"run.h5", "--derive"}, "--derive needs NAME=EXPR"},
        DeriveUsageCase{"metadata_only", {"--derive", "d=ch1", "--metadata", "m.csv", "run.h5"}, "give --data FILE"},
        DeriveUsageCase{"unquoted_name", {"--derive", "d=1!ch1", "--data", "d.csv", "run.h5"},
                        "unexpected \"!\" (a channel name"}),
    [](const ::testing::TestParamInfo<DeriveUsageCase>& info) { return std::string(info.param.name); });

// ch1 at 12.0 and 12.001, ch2 at 12.0005 only: d has values in ch1's rows, e is empty until ch2's
// first sample; with own samples e has none (no row has both).
TEST_F(ConvertDerive, DerivedColumnsOfTheSmallRecording) {
    // The second name holds a comma, so it is quoted here and again in the CSV header.
    const QStringList derive{"--derive", "d=ch1 * 2", "--derive", "\"e, f\"= \"ch2\" - ch1"};
    Outcome r = run(derive + QStringList{"--data", "d.csv", "run.h5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // At 12.0005 the second column is 0.1 - 0.25 = -0.15, with ch1 held from 12.0, while d stays
    // empty because its only input has no sample there. At 12.001 ch2 is the held one: 0.1 -
    // 1.23457e+06.
    EXPECT_EQ(contentOf(path("d.csv")),
              "Time,ch1,ch2,d,\"e, f\"\r\n12.000000000,0.25,,0.5,\r\n12.000500000,,0.1,,-0.15\r\n"
              "12.001000000,1.23457e+06,,2.46913e+06,-1.23457e+06\r\n");
    r = run(derive + QStringList{"--derive-own-samples", "--data", "d.csv", "run.h5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(contentOf(path("d.csv")),
              "Time,ch1,ch2,d,\"e, f\"\r\n12.000000000,0.25,,0.5,\r\n12.000500000,,0.1,,\r\n"
              "12.001000000,1.23457e+06,,2.46913e+06,\r\n");
}

// Three channels on two cards, each at its own rate and start, records now and then left out (gaps),
// values now and then NaN or infinite.
void writeRandomRecording(const std::string& file, unsigned seed, double seconds) {
    // The output of mt19937 is fixed by the C++ standard, and it is reduced with % rather than by
    // a distribution, whose results may differ between libraries. A seed therefore gives the same
    // values and gaps everywhere.
    std::mt19937 random(seed);
    fixture::Fixture f(file);
    // Without the 130 µs offset the first two channels would share a stamp every 2 ms (4 samples
    // at 2000 S/s, 3 at 1500 S/s).
    const struct {
        const char* path;
        double rate;
        std::uint64_t offsetPs;
    } channels[] = {{"Card 1/a b", 2000, 0}, {"Card 1/ch", 1500, 130000000}, {"Card 2/°C", 977, 370000}};
    for (const auto& c : channels) {
        const std::size_t perRecord = 50;
        std::vector<fixture::Block> blocks;
        for (std::size_t first = 0; double(first) / c.rate < seconds; first += perRecord) {
            // About 4 records in 100 are dropped. The loop still advances first, so later records
            // keep their times and a real gap remains, 25 ms long at 2000 S/s.
            if (random() % 100 < 4) continue;
            fixture::Block b;
            const std::uint64_t ps = c.offsetPs + std::uint64_t(std::llround(double(first) / c.rate * 1e12));
            // The start is rounded to a whole picosecond, then split into seconds and the rest:
            // sample 1500 of "Card 1/ch" starts at 1000130000000 ps, which is 1 s and 130000000
            // ps.
            b.time = fixture::TimeStamp::at(1767225600 + std::uint32_t(ps / 1000000000000ull), ps % 1000000000000ull);
            for (std::size_t i = 0; i < perRecord; ++i) {
                // NaN, infinity and minus infinity each come about once in 500 samples. The other
                // values run from -125 to 125 in steps of 1/16, which Float32 holds exactly.
                const int kind = int(random() % 500);
                b.samples.push_back(kind == 0 ? NAN : kind == 1 ? INFINITY : kind == 2 ? -INFINITY
                                                                                       : (int(random() % 4001) - 2000) / 16.0);
            }
            blocks.push_back(b);
        }
        f.channel(c.path, c.rate).samples(c.path, fixture::SampleType::Float32, blocks);
    }
    f.close();
}

// Splits CSV text into rows of cells, the header first. chopped(1) removes the "\r" left by
// splitting at "\n", and the empty piece after the last line is dropped. Empty cells are kept, so
// the column positions hold.
std::vector<QList<QByteArray>> csvRows(const QByteArray& text) {
    std::vector<QList<QByteArray>> rows;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) rows.push_back(line.chopped(1).split(','));  // no cell here holds a comma
    return rows;
}

// An empty cell means no value, which differs from a NaN cell: strtof reads "nan" and "inf" as
// values.
std::optional<float> cell(const QByteArray& text) {
    if (text.isEmpty()) return std::nullopt;
    return std::strtof(text.constData(), nullptr);
}

// The fraction is cut toward zero and negatives are taken in two's complement: 6.5 becomes 6
// (binary 110), whose bit 1 is 1, and -3.5 becomes -3, whose bit 1 is 0. NaN and infinities return
// early, since converting them to an integer is undefined.
double bitOf(double x, int n) {
    if (!std::isfinite(x)) return NAN;
    return double((std::uint64_t(std::int64_t(x)) >> n) & 1U);
}

// Two empty cells match, and so do two NaNs, which == would call different. Other values must be
// exactly equal, with no tolerance.
bool sameCell(const std::optional<float>& a, const std::optional<float>& b) {
    if (!a || !b) return !a && !b;
    const float x = a.value(), y = b.value();
    return std::isnan(x) ? std::isnan(y) : x == y;
}

TEST_F(ConvertDerive, DerivedColumnsEqualAPlainComputationOnRandomRecordings) {
    for (unsigned seed : {1U, 2U}) {
        writeRandomRecording(path("r.h5").toStdString(), seed, seed == 1 ? 100.0 : 3.0);
        for (bool own : {false, true}) {
            // Shortest digits let strtof recover the exact floats that sameCell compares; rounded
            // text would give false mismatches.
            QStringList args{"--float-digits", "shortest", "--derive", "d=\"1!a b\" - \"2!°C\"", "--derive",
                             "g=bit(\"1!ch\", 1) * 10 + max(\"1!a b\", \"1!ch\") / 3", "--data", "r.csv", "r.h5"};
            if (own) args.prepend("--derive-own-samples");
            const Outcome r = run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const auto rows = csvRows(contentOf(path("r.csv")));
            // Seed 1 has about 447700 samples before gaps (4477 per second for 100 s), so the
            // bound shows that the long recording really was long.
            ASSERT_GT(rows.size(), seed == 1 ? 400000U : 1000U);
            ASSERT_EQ(rows[0], (QList<QByteArray>{"Time", "1!a b", "1!ch", "2!°C", "d", "g"}));
            // The last value of each channel so far, carried from row to row and empty until its
            // first sample. A NaN sample replaces the held value like any other.
            std::optional<float> held[3];
            std::size_t mismatches = 0, empty = 0;
            for (std::size_t i = 1; i < rows.size(); ++i) {
                ASSERT_EQ(rows[i].size(), 6);
                std::optional<float> own3[3];
                for (int c = 0; c < 3; ++c) {
                    own3[c] = cell(rows[i][1 + c]);
                    if (own3[c]) held[c] = own3[c];
                }
                // At the union of the inputs' stamps.
                const auto& in = own ? own3 : held;
                // Both inputs need a value and at least one must be sampled in this row, so a row
                // with only "1!ch" leaves d empty even when both inputs are held. The arithmetic
                // is done in double and rounded to float once, at the end.
                const std::optional<float> d = in[0] && in[2] && (own3[0] || own3[2])
                                                   ? std::optional<float>(float(double(*in[0]) - double(*in[2])))
                                                   : std::nullopt;
                // With "1!a b" at 30 and "1!ch" at 6.5 this gives 1 * 10 + 30 / 3 = 20. A NaN in
                // either input makes g NaN: std::max returns its first argument when that is NaN,
                // and bitOf covers the second.
                const std::optional<float> g =
                    in[0] && in[1] && (own3[0] || own3[1]) ? std::optional<float>(float(bitOf(*in[1], 1) * 10 +
                                                                std::max(double(*in[0]), double(*in[1])) / 3))
                                   : std::nullopt;
                empty += !d;
                if (!sameCell(cell(rows[i][4]), d) || !sameCell(cell(rows[i][5]), g)) {
                    // Only the first four differing rows are printed; the count checked after the
                    // loop covers them all.
                    if (++mismatches < 5)
                        ADD_FAILURE() << "row " << i << ": " << rows[i].join(',').toStdString();
                }
            }
            EXPECT_EQ(mismatches, 0U) << "seed " << seed << (own ? " own samples" : " held");
            // Guards the test itself: the rule for empty cells must have been exercised.
            EXPECT_GT(empty, 0U);
        }
    }
}

TEST_F(ConvertDerive, DerivedColumnsInParquetReadBackAsTheCsv) {
    writeRandomRecording(path("r.h5").toStdString(), 3, 2.0);
    const QStringList derive{"--derive", "d=\"1!a b\" - \"2!°C\"", "--derive", "h=\"1!ch\" > 0"};
    for (const QStringList& extra : {QStringList{}, QStringList{"--derive-own-samples"}}) {
        Outcome r = run(derive + extra + QStringList{"--data", "r.parquet", "r.h5"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The same columns again as text, in digits that keep each float exact, to serve as the
        // reference for the binary values in the Parquet file.
        r = run(derive + extra + QStringList{"--float-digits", "shortest", "--data", "r.csv", "r.h5"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // GTEST_SKIP returns from the test, so it stands after the exit codes of both conversions
        // have been checked. One reader is enough to go on.
        if (duckdbModules().empty() && hyparquetModules().empty()) GTEST_SKIP() << kNoDuckdb << "; " << kNoHyparquet;
        if (!duckdbModules().empty()) {
            // An empty result means that the two files agree; otherwise the returned text appears
            // in the failure.
            EXPECT_EQ(duckdbCheck(path("r.parquet").toStdString(), path("r.csv").toStdString()), "");
        }
        if (!hyparquetModules().empty()) {
            EXPECT_EQ(hyparquetCheck(path("r.parquet").toStdString(), path("r.csv").toStdString()), "");
        }
    }
}

}  // namespace
