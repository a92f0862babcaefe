// The data CSV writer, byte for byte, against the text the export must produce.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTextStream>
#include <cmath>
#include <limits>
#include <random>

#include "export/data_csv.h"
#include "common/orvik_error.h"
#include "tests/export/value_table.h"
#include "tests/export/failing_device.h"

namespace {

// Compares the CSV writer's output byte for byte with expected text. Hand-written tables fix the
// format, and large random ones are compared with a plain QTextStream rendering at several thread
// counts. DataCsvStream, fed in blocks, must give the same bytes as the whole-table writer. Both
// writers also run against a device that refuses writes, and the whole-table one is cancelled
// through its progress callback. The random tables use fixed seeds, so a failure can be repeated.
std::string csvOf(const SampleTable& table, int threads = 0) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DataCsvOptions options;
    options.threads = threads;
    writeDataCsv(table, buffer, options);
    return buffer.data().toStdString();
}

struct CsvCase {
    const char* name;
    std::vector<Value> values;
    std::string csv;
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class DataCsvExamples : public ::testing::TestWithParam<CsvCase> {};

TEST_P(DataCsvExamples, WritesExactBytes) { EXPECT_EQ(csvOf(tableOf(GetParam().values)), GetParam().csv); }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Numbers have six significant digits and ties round away from zero: 100000.5 gives 100001 and
// 0.001953125 gives 0.00195313, where printf's %g would round to the even digit. Negative zero
// loses its sign. Channels sort naturally, ch2 before ch10, and a name is quoted when it holds a
// comma, a quote, a line feed or a carriage return.
INSTANTIATE_TEST_SUITE_P(
    Tables, DataCsvExamples,
    ::testing::Values(
        CsvCase{"no_channels", {}, "Time\r\n"},
        CsvCase{"missing_value_at_line_end",
                {{12, 500000, "a1", 0.25f}, {13, 0, "a2", 1.0f}},
                "Time,a1,a2\r\n12.000500000,0.25,\r\n13.000000000,,1\r\n"},
        CsvCase{"natural_channel_order",
                {{1, 0, "ch10", 1.0f}, {1, 0, "ch2", 2.0f}, {1, 0, "ch1", 3.0f}},
                "Time,ch1,ch2,ch10\r\n1.000000000,3,2,1\r\n"},
        CsvCase{"value_texts",
                {{0, 1, "v", 0.25f},
                 {0, 2, "v", 1234567.0f},
                 {0, 3, "v", 1e-5f},
                 {0, 4, "v", 0.1f},
                 {0, 5, "v", 0.001953125f},
                 {0, 6, "v", 100000.5f},
                 {0, 7, "v", -0.0f},
                 {0, 8, "v", kNaN},
                 {0, 9, "v", kInf},
                 {0, 10, "v", -kInf},
                 {0, 11, "v", 100.0f}},
                "Time,v\r\n0.000000001,0.25\r\n0.000000002,1.23457e+06\r\n0.000000003,1e-05\r\n"
                "0.000000004,0.1\r\n0.000000005,0.00195313\r\n0.000000006,100001\r\n0.000000007,0\r\n"
                "0.000000008,nan\r\n0.000000009,inf\r\n0.000000010,-inf\r\n0.000000011,100\r\n"},
        CsvCase{"quoted_names",
                {{1, 0, "a,b", 1.0f}, {1, 0, "say \"hi\"", 2.0f}, {1, 0, "two\nlines", 3.0f}, {1, 0, "cr\r", 4.0f}},
                "Time,\"a,b\",\"cr\r\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n1.000000000,1,4,2,3\r\n"},
        CsvCase{"utf8_names", {{1, 0, "Temp \xc2\xb0" "C", 1.5f}},
                "Time,Temp \xc2\xb0" "C\r\n1.000000000,1.5\r\n"}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

// The export as the viewer's text stream writes it, one value at a time.
std::string streamed(const SampleTable& table) {
    QByteArray bytes;
    {
        // The stream buffers its output, so it has to be destroyed at the end of this block before
        // bytes is complete.
        QTextStream s(&bytes);
        // Without this, Qt 5 would encode names in the locale's codec.
        s.setCodec("UTF-8");
        s << "Time";
        // Names go out unquoted, so this rendering only suits tables whose names need no quotes,
        // such as c0 to c6.
        for (const auto& name : table.channelNames()) s << "," << QString::fromStdString(name);
        s << "\r\n";
        for (std::size_t r = 0; r < table.rowCount(); ++r) {
            // Nanoseconds are padded to nine digits: 12 s and 500000 ns read 12.000500000.
            s << QString("%1.%2").arg(table.row(r).seconds).arg(table.row(r).nanoseconds, 9, 10, QLatin1Char('0'));
            for (std::size_t c = 0; c < table.channelCount(); ++c) {
                s << ",";
                if (table.hasValue(r, c)) s << table.value(r, c);
            }
            s << "\r\n";
        }
    }
    return bytes.toStdString();
}

// Values fall on 50 * 1000 possible times, so with 60000 of them many rows hold several channels
// and many cells stay empty. The same cell can also be drawn more than once.
SampleTable randomTable(std::size_t values, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    SampleTable table;
    for (std::size_t i = 0; i < values; ++i) {
        std::uint32_t bits = std::uint32_t(rng());
        float v;
        // Every third value is a random bit pattern, which brings in NaNs, huge and tiny numbers;
        // the others are a 32-bit integer divided by 2^24, so they lie within -128 to 128.
        if (i % 3 == 0) std::memcpy(&v, &bits, sizeof v);
        else v = float(std::ldexp(double(std::int32_t(bits)), -24));
        // The compiler chooses the order in which these arguments draw from rng, so the contents
        // can differ between builds; compare against the same table, not against fixed text.
        table.addValue(std::uint32_t(rng() % 50), std::uint32_t(rng() % 1000) * 1000,
                       "c" + std::to_string(rng() % unsigned(channels)), v);
    }
    table.finish();
    return table;
}

TEST(DataCsv, EqualsValueByValueStreamWithAnyNumberOfThreads) {
    const SampleTable table = randomTable(60000, 7, 7);
    ASSERT_GT(table.rowCount(), 1000u);
    const std::string expected = streamed(table);
    for (int threads : {1, 2, 3, 8}) EXPECT_EQ(csvOf(table, threads), expected) << threads << " threads";
}

TEST(DataCsv, RefusedWriteIsAnError) {
    const SampleTable table = randomTable(60000, 3, 3);
    for (int threads : {1, 4}) {
        // The device takes nothing of a write that would pass its capacity: 0 refuses the first
        // bytes, while 200000 lets part of the text through before the error.
        for (qint64 capacity : {qint64(0), qint64(10), qint64(200000)}) {
            FailingDevice device(capacity);
            DataCsvOptions options;
            options.threads = threads;
            try {
                writeDataCsv(table, device, options);
                // ADD_FAILURE, unlike FAIL, does not return, so the remaining capacities and
                // thread counts still run.
                ADD_FAILURE() << "no error at capacity " << capacity;
            } catch (const OrvikError& e) {
                EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
            }
        }
    }
}

// Blocks of rows as the reader hands them over: the table's rows from first, at most capacity.
struct FlatBlock {
    // Owns the memory that view points into. A view is valid only as long as its block, and a
    // copied block's view would still point into the original.
    std::vector<unsigned char> bytes;
    RowBlockView view;
    FlatBlock(const SampleTable& table, std::size_t first, std::size_t capacity) {
        const std::size_t channels = table.channelCount();
        // The last block is usually shorter. The start must not lie past the table's end, or the
        // unsigned subtraction wraps.
        const std::size_t rows = std::min(capacity, table.rowCount() - first);
        // Sized by capacity and not by rows, since the layout is laid out for capacity; the target
        // and the view below must be given the same one. The resize also zeroes the memory, so
        // every has bit starts clear.
        bytes.resize(RowBlockView::bytes(capacity, channels));
        const RowTarget target = RowTarget::at(bytes.data(), channels, capacity);
        for (std::size_t r = 0; r < rows; ++r) {
            target.times[r] = table.row(first + r);
            for (std::size_t c = 0; c < channels; ++c)
                if (table.hasValue(first + r, c)) {
                    target.values[c][r] = table.value(first + r, c);
                    // One presence bit per row in 64-bit words: row 70 is bit 6 of word 1.
                    target.has[c][r / 64] |= std::uint64_t(1) << (r % 64);
                }
        }
        view = RowBlockView::at(bytes.data(), rows, channels, capacity);
    }
};

// Streamed a block at a time, the text is written by a thread of its own: complete once finish
// returns, the same as the whole table's; a refused write is thrown by a later block or by finish.
TEST(DataCsv, StreamedBlocksAreCompleteAtFinishAndRefusalsThrown) {
    const SampleTable table = randomTable(60000, 5, 11);
    const std::string expected = csvOf(table, 1);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        DataCsvOptions options;
        options.threads = threads;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            DataCsvStream stream(table.channelNames(), buffer, options);
            // Each block is a temporary that dies at the end of the statement, so write must not
            // keep using the view after it returns.
            for (std::size_t first = 0; first < table.rowCount(); first += 5000)
                stream.write(FlatBlock(table, first, 5000).view);
            stream.finish();
            EXPECT_EQ(buffer.data().toStdString(), expected);
        }
        for (qint64 capacity : {qint64(100), qint64(300000)}) {
            FailingDevice device(capacity);
            try {
                // Declared inside the try, the stream is destroyed while the error travels to the
                // catch; its destructor must therefore not throw, or the program would terminate.
                DataCsvStream stream(table.channelNames(), device, options);
                for (std::size_t first = 0; first < table.rowCount(); first += 5000)
                    stream.write(FlatBlock(table, first, 5000).view);
                stream.finish();
                ADD_FAILURE() << "no error at capacity " << capacity;
            } catch (const OrvikError& e) {
                EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
            }
        }
    }
}

// The callback's false, from 0.3 on, must stop the export with an exception. Fractions may repeat
// but not fall, and last starts at -1 so that a first report of 0 passes.
TEST(DataCsv, ProgressCanCancel) {
    const SampleTable table = randomTable(60000, 3, 5);
    for (int threads : {1, 4}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        DataCsvOptions options;
        options.threads = threads;
        double last = -1;
        options.progress = [&](double f) {
            EXPECT_GE(f, last);
            last = f;
            return f < 0.3;
        };
        EXPECT_THROW(writeDataCsv(table, buffer, options), OrvikError);
    }
}

}  // namespace
