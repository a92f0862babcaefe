// The Parquet writer, read back by two readers written apart from it and from each other (DuckDB
// and hyparquet, through Node.js): for a table of tables, the same columns, rows, times (to the
// nanosecond) and values as the CSV written with the shortest float texts, NULL for an empty cell,
// statistics on every column chunk, and every chunk's encodings those its pages use; Time delta
// encoded and smooth signals byte-stream split, each a fraction of its plain size; the converter's
// streamed file byte for byte the in-memory writer's. Also the shortest float texts themselves.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <zstd.h>

#include "export/data_csv.h"
#include "export/float_text.h"
#include "export/parquet.h"
#include "import/reader_process.h"
#include "import/recording.h"
#include "tests/export/node_check.h"
#include "tests/export/value_table.h"
#include "tests/fixture_writer.h"

namespace {

void writeFile(const std::string& path, const std::function<void(QIODevice&)>& write) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    write(file);
}

std::string readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Writes table as Parquet and as the CSV of shortest floats into dir; both readers read the
// Parquet file back against the CSV, each where it is installed. What hyparquet printed goes to
// `printed`; false when neither reader is installed.
bool readBack(const SampleTable& table, const ParquetOptions& options, fixture::TempDir& dir,
              std::string* printed = nullptr) {
    writeFile(dir.file("t.parquet"), [&](QIODevice& d) { writeDataParquet(table, d, options); });
    DataCsvOptions csv;
    csv.shortestFloats = true;
    writeFile(dir.file("t.csv"), [&](QIODevice& d) { writeDataCsv(table, d, csv); });
    if (!duckdbModules().empty()) {
        const std::string key = options.metadata.empty() ? std::string() : options.metadata.front().first;
        EXPECT_EQ(duckdbCheck(dir.file("t.parquet"), dir.file("t.csv"), key), "");
    }
    if (!hyparquetModules().empty()) {
        EXPECT_EQ(hyparquetCheck(dir.file("t.parquet"), dir.file("t.csv"), printed), "");
    }
    return !duckdbModules().empty() || !hyparquetModules().empty();
}

struct ParquetCase {
    const char* name;
    std::vector<Value> values;
};

void PrintTo(const ParquetCase& c, std::ostream* os) { *os << c.name; }

class ParquetReadBack : public ::testing::TestWithParam<ParquetCase> {};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<Value> aligned(int rows, int channels) {
    std::vector<Value> v;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < channels; ++c)
            v.push_back({1767225600 + std::uint32_t(r / 1000), std::uint32_t(r % 1000) * 1000000,
                         "ch" + std::to_string(c), std::sin(0.01f * float(r + 7 * c)) * 0.811573923f});
    return v;
}

std::vector<Value> interleaved(int rows, int channels) {
    std::vector<Value> v;
    for (int r = 0; r < rows; ++r)
        v.push_back({1767225600, std::uint32_t(r) * 1000, "ch" + std::to_string(r % channels), float(r) / 3.0f});
    return v;
}

TEST_P(ParquetReadBack, BothReadersReadTheTableTheCsvHolds) {
    if (duckdbModules().empty()) std::cout << "[ SKIPPED  ] DuckDB part: " << kNoDuckdb << "\n";
    if (hyparquetModules().empty()) std::cout << "[ SKIPPED  ] hyparquet part: " << kNoHyparquet << "\n";
    fixture::TempDir dir;
    // Small row groups and pages, so that a few hundred rows span several of each.
    ParquetOptions options;
    options.rowGroupRows = 256;
    options.pageRows = 64;
    options.metadata = {{"orvik.attributes", "{\"groups\":[]}"}};
    if (!readBack(tableOf(GetParam().values), options, dir)) GTEST_SKIP() << kNoDuckdb << "; " << kNoHyparquet;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ParquetReadBack,
    ::testing::Values(
        ParquetCase{"no_rows", {}},
        ParquetCase{"aligned_over_row_groups", aligned(700, 3)},
        ParquetCase{"interleaved_mostly_empty", interleaved(600, 5)},
        ParquetCase{"empty_cells_and_a_channel_without_values_in_a_group",
                    [] {
                        std::vector<Value> v = aligned(300, 2);
                        v.push_back({1767225700, 0, "late", 1.5f});
                        return v;
                    }()},
        ParquetCase{"digital_and_special_values",
                    {{5, 0, "DIO1", 16777215.0f},
                     {6, 0, "DIO1", 2147483648.0f},
                     {7, 0, "a", kNaN},
                     {8, 0, "a", kInf},
                     {9, 0, "a", -kInf},
                     {10, 0, "a", -0.0f},
                     {11, 0, "a", 1e-40f},
                     {12, 0, "a", -3.4028235e38f}}},
        ParquetCase{"names_with_commas_quotes_and_utf8",
                    {{1, 0, "a,b", 1}, {1, 0, "say \"hi\"", 2}, {2, 0, "temp \xC2\xB0" "C", 3}}},
        ParquetCase{"nanoseconds_at_the_edges",
                    {{0, 0, "a", 1},
                     {0, 999999999, "a", 2},
                     {1, 0, "a", 3},
                     {1, 1000000000, "a", 4},  // the same exact time as 2 s: a row of its own
                     {2, 0, "a", 5},
                     {4294967295u, 4294967295u, "a", 6}}}));

// The converter streams the recording through the reader and writes the same bytes as the
// in-memory writer given the table read whole, attributes included; DuckDB reads both.
TEST(ParquetConverter, StreamedFileIsTheInMemoryWritersByteForByte) {
    fixture::TempDir dir;
    const std::string input = dir.file("run.h5");
    {
        fixture::Fixture f(input);
        std::vector<fixture::Block> blocks;
        for (int b = 0; b < 40; ++b) {
            std::vector<double> samples;
            for (int i = 0; i < 100; ++i) samples.push_back(std::cos(0.01 * (b * 100 + i)));
            blocks.push_back({fixture::TimeStamp::at(1767225600 + std::uint32_t(b), 0), samples});
        }
        f.channel("Card 1/ch1", 100.0).attribute("Card 1/ch1", "Units", std::string("V"));
        f.samples("Card 1/ch1", fixture::SampleType::Float32, blocks);
        f.channel("Card 1/DIO", 50.0).samples("Card 1/DIO", fixture::SampleType::Int32,
                                                {{fixture::TimeStamp::at(1767225600, 5000000), {1, 2, 3}}});
        f.close();
    }
    const std::string parquet = dir.file("run.parquet");
    const std::string command = "'" ORVIK_BINARY_DIR "/bin/orvik-convert' --quiet --data '" + parquet + "' '" + input + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const Recording recording = readRecordingInReader(input);
    const std::string expected = dir.file("expected.parquet");
    ParquetOptions options;
    options.metadata = parquetMetadata(recording);
    writeFile(expected, [&](QIODevice& d) { writeDataParquet(recording.table, d, options); });
    const std::string streamed = readFile(parquet);
    ASSERT_FALSE(streamed.empty());
    EXPECT_TRUE(streamed == readFile(expected)) << "the streamed file differs from the in-memory writer's";
    EXPECT_NE(streamed.find("\"Units\":\"V\""), std::string::npos);
    EXPECT_NE(streamed.find("orvik " ORVIK_VERSION), std::string::npos) << "the writer and its version in created_by";

    if (duckdbModules().empty() && hyparquetModules().empty()) GTEST_SKIP() << kNoDuckdb << "; " << kNoHyparquet;
    DataCsvOptions csv;
    csv.shortestFloats = true;
    writeFile(dir.file("run.csv"), [&](QIODevice& d) { writeDataCsv(recording.table, d, csv); });
    if (!duckdbModules().empty()) {
        EXPECT_EQ(duckdbCheck(parquet, dir.file("run.csv"), "orvik.attributes"), "");
    }
    if (!hyparquetModules().empty()) {
        EXPECT_EQ(hyparquetCheck(parquet, dir.file("run.csv")), "");
    }
}

// Time is delta encoded (blocks of 128 differences in miniblocks of 32, bit-packed at the width
// each needs): every nanosecond reads back, through hyparquet, for stamps regular and irregular,
// steps of every width from 0 to 62 bits, pages that end inside a block or a miniblock.
struct TimeCase {
    const char* name;
    std::vector<Value> values;
};

std::vector<Value> stampsOf(const std::vector<std::uint64_t>& nanos) {
    std::vector<Value> v;
    for (std::size_t i = 0; i < nanos.size(); ++i)
        v.push_back({std::uint32_t(nanos[i] / 1000000000u), std::uint32_t(nanos[i] % 1000000000u), "a", float(i)});
    return v;
}

TEST(ParquetTime, EveryNanosecondReadsBackWhateverTheSteps) {
    if (hyparquetModules().empty()) GTEST_SKIP() << kNoHyparquet;
    std::mt19937_64 rng(11);
    std::vector<std::uint64_t> regular, widths, random;
    for (std::uint64_t i = 0; i < 1000; ++i) regular.push_back(1767225600000000000u + i * 100000u);
    std::uint64_t t = 0;
    for (unsigned w = 0; w <= 62; ++w) {  // a step of each width, twice, between unit steps
        for (int k = 0; k < 2; ++k) {
            t += w == 0 ? 1 : (std::uint64_t(1) << (w - 1)) + (rng() & ((std::uint64_t(1) << (w - 1)) - 1));
            if (t >= 4294967295999999999u) break;
            widths.push_back(t);
            widths.push_back(++t);
        }
    }
    t = 1767225600000000000u;
    for (int i = 0; i < 3000; ++i) random.push_back(t += 1 + (rng() >> (rng() % 64)) % 100000000000u);
    const TimeCase cases[] = {
        {"edges", {{0, 0, "a", 1}, {0, 999999999, "a", 2}, {1, 1000000000, "a", 4}, {2, 1, "a", 5},
                   {1767225600, 123456789, "a", 6}, {4294967295u, 4294967295u, "a", 7}}},
        {"one_row", {{1767225600, 5, "a", 1}}},
        {"regular", stampsOf(regular)},
        {"a_step_of_every_width", stampsOf(widths)},
        {"random_steps", stampsOf(random)},
    };
    for (const std::size_t pageRows : {64, 129, 1000, 65536}) {
        for (const TimeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", pages of " + std::to_string(pageRows) + " rows");
            fixture::TempDir dir;
            ParquetOptions options;
            options.pageRows = pageRows;
            options.rowGroupRows = 2000;
            readBack(tableOf(c.values), options, dir);
        }
    }
}

// Each chunk's encodings (as listed, checked against its pages by the hyparquet script) and
// compressed size, by column name, of the first row group.
struct ChunkInfo {
    QStringList encodings;
    double bytes = 0;
};
std::map<QString, ChunkInfo> chunksOf(const std::string& printed) {
    std::map<QString, ChunkInfo> chunks;
    const QString text = QString::fromStdString(printed).trimmed();
    const QJsonArray all = QJsonDocument::fromJson(text.mid(text.lastIndexOf('\n') + 1).toUtf8()).array();
    for (const QJsonValue& v : all) {
        const QJsonObject o = v.toObject();
        if (o["group"].toInt() != 0) continue;
        ChunkInfo& info = chunks[o["column"].toString()];
        for (const QJsonValue& e : o["encodings"].toArray()) info.encodings << e.toString();
        info.bytes = o["bytes"].toDouble();
    }
    return chunks;
}

// Regular stamps cost next to nothing; a smooth signal is byte-stream split and smaller than its
// plain floats compress; a channel of a few repeated levels and one without a value keep what
// compresses best. Each chunk lists exactly the encodings of its pages (checked by the script).
TEST(ParquetEncodings, TimeDeltaEncodedAndSmoothFloatsSplit) {
    if (hyparquetModules().empty()) GTEST_SKIP() << kNoHyparquet;
    std::vector<Value> values;
    std::mt19937 rng(3);
    const int rows = 200000;
    for (int r = 0; r < rows; ++r) {
        const std::uint32_t s = 1767225600 + std::uint32_t(r / 10000), ns = std::uint32_t(r % 10000) * 100000;
        // A 24-bit converter's reading of a slow sine with a little noise.
        const double smooth = std::sin(0.001 * r) * 0.8 + 1e-4 * double(rng() % 1000);
        values.push_back({s, ns, "smooth", float(std::round(smooth * (1 << 23)) / (1 << 23))});
        values.push_back({s, ns, "levels", float((r / 1000) % 3)});
        if (r < 10) values.push_back({s, ns, "sparse", float(r)});
    }
    fixture::TempDir dir;
    ParquetOptions options;
    options.rowGroupRows = rows;
    std::string printed;
    ASSERT_TRUE(readBack(tableOf(values), options, dir, &printed));
    const std::map<QString, ChunkInfo> chunks = chunksOf(printed);
    ASSERT_EQ(chunks.size(), 4U) << printed;
    EXPECT_EQ(chunks.at("Time").encodings, QStringList{"DELTA_BINARY_PACKED"});
    EXPECT_LE(chunks.at("Time").bytes, 0.05 * rows * 8);
    EXPECT_EQ(chunks.at("smooth").encodings, (QStringList{"BYTE_STREAM_SPLIT", "RLE"}));
    // The smooth signal's plain floats, compressed as the pages are.
    std::vector<float> smooth;
    for (const Value& v : values)
        if (v.channel == "smooth") smooth.push_back(v.value);
    double plain = 0;
    for (std::size_t at = 0; at < smooth.size(); at += options.pageRows) {
        const std::size_t n = std::min<std::size_t>(options.pageRows, smooth.size() - at);
        std::string out(ZSTD_compressBound(n * 4), '\0');
        plain += double(ZSTD_compress(&out[0], out.size(), smooth.data() + at, n * 4, options.zstdLevel));
    }
    EXPECT_LT(chunks.at("smooth").bytes, 0.9 * plain);
    for (const char* name : {"levels", "sparse"}) {
        const QStringList& e = chunks.at(name).encodings;
        EXPECT_TRUE(e == (QStringList{"PLAIN", "RLE"}) || e == (QStringList{"BYTE_STREAM_SPLIT", "RLE"}) ||
                    e == (QStringList{"BYTE_STREAM_SPLIT", "PLAIN", "RLE"}))
            << name << ": " << e.join(",").toStdString();
    }
}

// Shortest texts read back as the very same float, bits and all, and stay short.
TEST(ShortestFloatText, ReadsBackAsTheSameFloat) {
    const std::pair<float, const char*> examples[] = {
        {0.811573923f, "0.8115739"}, {1.0f, "1"},      {-0.0f, "-0"}, {1e-5f, "1e-05"},
        {0.0001f, "0.0001"},          {16777215.0f, "16777215"}, {kNaN, "nan"}, {-kInf, "-inf"},
    };
    char out[kMaxFloatText];
    for (const auto& [value, text] : examples) {
        EXPECT_EQ(std::string(out, writeShortestFloatText(value, out)), text) << text;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        std::uint32_t bits = std::uint32_t(rng());
        float v;
        std::memcpy(&v, &bits, 4);
        if (std::isnan(v)) continue;
        const std::string text(out, writeShortestFloatText(v, out));
        const float back = std::strtof(text.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&back, &v, 4), 0) << text;
        ASSERT_LE(text.size(), 15U) << text;
    }
}

}  // namespace
