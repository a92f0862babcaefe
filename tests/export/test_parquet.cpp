// The Parquet writer, read back by an independent reader (DuckDB, through Node.js): for a table
// of tables, the same columns, rows, times and values as the CSV written with the shortest float
// texts, NULL for an empty cell, and statistics on every column chunk; the converter's streamed
// file byte for byte the in-memory writer's. Also the shortest float texts themselves.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <zstd.h>

#include "export/data_csv.h"
#include "export/float_text.h"
#include "export/parquet.h"
#include "import/reader_process.h"
#include "import/recording.h"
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

// Where the test script put DuckDB's npm package; empty when it is not there.
std::string duckdbModules() {
    const char* given = std::getenv("ORVIK_NODE_MODULES");
    std::string dir = given ? given : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/orvik-test-node/node_modules";
    if (!QFile::exists(QString::fromStdString(dir + "/@duckdb/node-api/package.json"))) return {};
    return dir;
}

// Runs the DuckDB check on a Parquet file and the CSV of the same table; its report on failure.
std::string duckdbCheck(const std::string& parquet, const std::string& csv, const std::string& metadataKey = {}) {
    const std::string command = "NODE_PATH='" + duckdbModules() + "' node '" ORVIK_SOURCE_DIR
                                "/tests/export/parquet_check.cjs' '" + parquet + "' '" + csv + "' " + metadataKey + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot start node";
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    return status == 0 ? std::string() : "DuckDB check failed:\n" + output;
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

TEST_P(ParquetReadBack, DuckDBReadsTheTableTheCsvHolds) {
    if (duckdbModules().empty())
        GTEST_SKIP() << "DuckDB's npm package is not installed (./test.sh installs it into ~/.cache/orvik-test-node)";
    fixture::TempDir dir;
    const SampleTable table = tableOf(GetParam().values);
    // Small row groups and pages, so that a few hundred rows span several of each.
    ParquetOptions options;
    options.rowGroupRows = 256;
    options.pageRows = 64;
    options.metadata = {{"orvik.attributes", "{\"groups\":[]}"}};
    writeFile(dir.file("t.parquet"), [&](QIODevice& d) { writeDataParquet(table, d, options); });
    DataCsvOptions csv;
    csv.shortestFloats = true;
    writeFile(dir.file("t.csv"), [&](QIODevice& d) { writeDataCsv(table, d, csv); });
    EXPECT_EQ(duckdbCheck(dir.file("t.parquet"), dir.file("t.csv"), "orvik.attributes"), "");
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

    if (duckdbModules().empty()) GTEST_SKIP() << "DuckDB's npm package is not installed";
    DataCsvOptions csv;
    csv.shortestFloats = true;
    writeFile(dir.file("run.csv"), [&](QIODevice& d) { writeDataCsv(recording.table, d, csv); });
    EXPECT_EQ(duckdbCheck(parquet, dir.file("run.csv"), "orvik.attributes"), "");
}

// DuckDB reads UTC timestamps to the microsecond; the nanoseconds themselves are checked here: the
// first compressed frame of a file of one page per column is the Time page, 64-bit integers.
TEST(ParquetTime, ExactNanosecondsOfEveryRow) {
    const SampleTable table = tableOf({{0, 999999999, "a", 1},
                                       {1, 1000000000, "a", 2},
                                       {2, 0, "a", 3},
                                       {1767225600, 123456789, "a", 4},
                                       {4294967295u, 4294967295u, "a", 5}});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeDataParquet(table, buffer);
    const QByteArray file = buffer.data();
    const char magic[] = {'\x28', '\xB5', '\x2F', '\xFD'};
    const int frame = file.indexOf(QByteArray(magic, 4));
    ASSERT_GT(frame, 4);
    std::vector<std::int64_t> times(table.rowCount());
    const std::size_t frameBytes =
        ZSTD_findFrameCompressedSize(file.constData() + frame, std::size_t(file.size() - frame));
    ASSERT_FALSE(ZSTD_isError(frameBytes));
    const std::size_t size = ZSTD_decompress(times.data(), times.size() * 8, file.constData() + frame, frameBytes);
    ASSERT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    ASSERT_EQ(size, times.size() * 8);
    for (std::size_t r = 0; r < table.rowCount(); ++r) EXPECT_EQ(times[r], nanosSinceEpoch(table.row(r))) << r;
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
