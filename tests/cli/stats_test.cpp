// orvik-convert --stats: the statistics file of a recording, over all of it and over a range,
// byte for byte what the viewer's row source gives for the same rows (table/range_statistics.h).
#include <gtest/gtest.h>

#include <QBuffer>
#include <cmath>
#include <limits>
#include <random>

#include "export/statistics_file.h"
#include "import/channel_kind.h"
#include "import/recording_reader.h"
#include "table/range_statistics.h"
#include "tests/cli/convert_fixture.h"
#include "tests/export/h5_scratch.h"

namespace {

// "volts" at 1000/s in blocks of 250 with NaN and infinities here and there, "DIO 1" at 100/s
// on stamps of its own, a pause of ten seconds after the second second.
void writeStatsRecording(const std::string& path) {
    H5::H5File file(path, H5F_ACC_TRUNC);
    H5::Group module = file.createGroup("Module");
    // A fixed seed gives the same recording on every call within a build, so a failure can be
    // repeated.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-5.0f, 5.0f);
    std::vector<scratch::FloatBlock> volts, dio;
    for (std::uint32_t b = 0; b < 16; ++b) {
        // Four blocks make a second, and the pause starts at block 8: block 7 is stamped 101.75 s
        // and block 8 is 100 + 2 + 10 = 112 s. The recording thus covers 100 to 102 s and 112 to
        // 114 s.
        const std::uint32_t seconds = 100 + b / 4 + (b >= 8 ? 10 : 0);
        // Quarter seconds in picoseconds. 250 samples at 1000/s and 25 at 100/s both last 0.25 s,
        // so the blocks of a second follow each other without gaps.
        const unsigned long long picos = (b % 4) * 250000000000ull;
        std::vector<float> v(250), d(25);
        for (float& x : v) x = 2.0f + noise(random);
        // The two special values lie on either side of the pause. The NaN is left out of the
        // count, while the infinity is counted and carries into the mean.
        if (b == 2) v[7] = std::numeric_limits<float>::quiet_NaN();
        if (b == 9) v[100] = std::numeric_limits<float>::infinity();
        for (float& x : d) x = random() % 3 == 0 ? 1.0f : 0.0f;
        volts.push_back({seconds, picos, v});
        // One microsecond later than the volts block, which keeps these stamps off the millisecond
        // grid of volts.
        dio.push_back({seconds, picos + 1000000ull, d});
    }
    H5::Group a = module.createGroup("volts");
    scratch::sampleRate(a, 1000);
    scratch::floatSamples(a, volts);
    H5::Group b = module.createGroup("DIO 1");
    scratch::sampleRate(b, 100);
    scratch::floatSamples(b, dio);
}

// What the viewer gives for the rows from..to seconds after the first.
QByteArray viewerStatistics(const std::string& path, std::optional<double> from, std::optional<double> to) {
    Recording rec = readRecording(path);
    // The kinds are worked out before the next line moves the table, and with it the channel
    // names, out of the recording.
    const std::vector<ChannelKind> kinds = channelKinds(rec.table.channelNames(), rec.channelSummaries);
    RowSource source(std::move(rec.table));
    const std::int64_t origin = nanosSinceEpoch(source.row(0));
    const auto at = [&](double seconds) {
        // Rounds to the nearest nanosecond, so a product that lands just under a whole count is
        // not cut one short: 0.0005 s becomes 500000 ns.
        const std::int64_t n = origin + std::int64_t(std::floor(seconds * 1e9 + 0.5));
        return SampleRow{std::uint32_t(n / nanosPerSecond), std::uint32_t(n % nanosPerSecond)};
    };
    RowRange rows{0, source.rowCount()};
    // Without bounds the whole row range is kept. With one bound, the missing start becomes 0 s
    // after the first row and the missing end becomes the last row's own stamp. The source must
    // have at least one row.
    if (from || to) rows = rowsBetween(source, at(from.value_or(0)), to ? at(*to) : source.row(source.rowCount() - 1));
    std::vector<std::size_t> columns(source.channelCount());
    for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = c;
    const std::vector<ValueStats> stats = statisticsOver(source, columns, rows.first, rows.end);
    std::vector<StatisticsRow> table;
    // The columns are numbered 0, 1, 2 and so on, so one index serves names, kinds and statistics
    // alike.
    for (std::size_t c = 0; c < columns.size(); ++c) table.push_back({source.channelNames()[c], kinds[c], stats[c]});
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    writeStatisticsCsv(table, out);
    return out.data();
}

class ConvertStats : public Convert {};

TEST_F(ConvertStats, AreTheViewersOverTheWholeRecordingAndARange) {
    writeStatsRecording(path("stats.h5").toStdString());
    struct Case {
        QStringList range;
        std::optional<double> from, to;
    };
    // The range with no values must stay last: s.csv is overwritten by each run, and the checks
    // after the loop read what the final case left in it. The 0.0005 s case is shorter than the
    // millisecond between two volts samples.
    const Case cases[] = {{{}, {}, {}},
                          {{"--from", "0.3", "--to", "12.6"}, 0.3, 12.6},
                          {{"--from", "1.25"}, 1.25, {}},
                          {{"--to", "0.0005"}, {}, 0.0005},
                          {{"--from", "5", "--to", "6"}, 5.0, 6.0}};  // in the pause: no values
    for (const Case& k : cases) {
        SCOPED_TRACE(k.range.join(' ').toStdString());
        const Outcome r = run(QStringList{"--stats", "s.csv"} + k.range + QStringList{"stats.h5"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(files(), (QStringList{"run.h5", "s.csv", "stats.h5"})) << "the statistics only";
        EXPECT_EQ(contentOf(path("s.csv")), viewerStatistics(path("stats.h5").toStdString(), k.from, k.to));
    }
    // Over the whole recording: the counts, and the infinity in the mean.
    const QList<QByteArray> lines = contentOf(path("s.csv")).replace("\r\n", "\n").split('\n');
    // s.csv, read just above, holds the pause by now, so the whole recording gets a run of its
    // own, to standard output.
    const QByteArray whole = run({"--stats", "-", "stats.h5"}).out.replace("\r\n", "\n");
    const QList<QByteArray> rows = whole.split('\n');
    // A header, two channels and the empty piece after the final line break.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], "channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,first_time,last,last_time,"
                       "rising,falling");
    // 16 blocks of 25 samples give 400, and 16 of 250 give 4000, less the one NaN: 3999.
    EXPECT_TRUE(rows[1].startsWith("DIO 1,digital,400,0,")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].startsWith("volts,analog,3999,")) << rows[2].toStdString();
    // Field 7 is the mean and field 9 the standard deviation, which turns to NaN because it would
    // need infinity minus infinity.
    EXPECT_EQ(rows[2].split(',')[7], "inf");
    EXPECT_EQ(rows[2].split(',')[9], "nan");
    EXPECT_EQ(lines[2], "volts,analog,0,,,,,,,,,,,,,,") << "no values in the pause";
    // A digital channel without values still has edge counts, both 0, where an analog one leaves
    // those two cells empty.
    EXPECT_EQ(lines[1], "DIO 1,digital,0,,,,,,,,,,,,,0,0");
}

TEST_F(ConvertStats, BesideTheData) {
    const Outcome r = run({"--data", "d.csv", "--stats", "s.csv", "--float-digits", "shortest", "run.h5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 1234567 is the one value whose six-digit text differs from its shortest one, so a single
    // replacement gives the expected file.
    EXPECT_EQ(contentOf(path("d.csv")), QByteArray(scratch::kSmallRecordingData).replace("1.23457e+06", "1234567"));
    // The deviation divides by the count, not by the count less one: for 0.25 and 1234567 it is
    // half their distance, 617283.375, printed as 617283.4. The single value of ch2 gives 0 for
    // both std and p2p.
    EXPECT_EQ(contentOf(path("s.csv")).toStdString(),
              "channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,first_time,last,last_time,"
              "rising,falling\r\n"
              "ch1,analog,2,0.25,12.000000000,1234567,12.001000000,617283.6,872970.7,617283.4,1234566.8,0.25,"
              "12.000000000,1234567,12.001000000,,\r\n"
              "ch2,analog,1,0.1,12.000500000,0.1,12.000500000,0.1,0.1,0,0,0.1,12.000500000,0.1,12.000500000,,\r\n");
}

// Where scripts/install-duckdb-node.sh put DuckDB's npm package; empty when it is not there.
std::string duckdbModules() {
    // A set variable wins outright, with no fallback to the home folder. HOME is tested for null
    // because a std::string must not be built from a null pointer.
    const char* given = std::getenv("ORVIK_NODE_MODULES");
    const std::string dir = given ? given : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") +
                                                "/.cache/orvik-test-node/node_modules";
    return QFile::exists(QString::fromStdString(dir + "/@duckdb/node-api/package.json")) ? dir : std::string();
}

// The same statistics as Parquet, read back by DuckDB against the CSV (NaN, an infinity, a range
// without values: NULL cells).
TEST_F(ConvertStats, AsParquetReadByDuckdb) {
    const std::string modules = duckdbModules();
    if (modules.empty()) GTEST_SKIP() << "DuckDB's npm package is not installed (scripts/install-duckdb-node.sh installs it)";
    writeStatsRecording(path("stats.h5").toStdString());
    for (const QStringList& range : {QStringList{}, QStringList{"--from", "5", "--to", "6"}}) {
        ASSERT_EQ(run(QStringList{"--stats", "s.parquet"} + range + QStringList{"stats.h5"}).exitCode, 0);
        // Shortest digits read back to the same value, so the CSV can be compared with the Parquet
        // file; six digits would turn 1234567 into 1234570.
        ASSERT_EQ(run(QStringList{"--stats", "s.csv", "--float-digits", "shortest"} + range + QStringList{"stats.h5"}).exitCode, 0);
        // popen hands over standard output alone, so the script's errors are joined to it and
        // appear in the failure message.
        const std::string command = "NODE_PATH='" + modules + "' node '" ORVIK_SOURCE_DIR
                                    "/tests/cli/stats_parquet_check.cjs' '" + path("s.parquet").toStdString() + "' '" +
                                    path("s.csv").toStdString() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // pclose waits for the command and returns its wait status, which is 0 only when the shell
        // exited normally with 0. The output has been read to its end by then, so the script
        // cannot be left blocked on a full pipe.
        EXPECT_EQ(::pclose(pipe), 0) << output;
    }
}

}  // namespace
