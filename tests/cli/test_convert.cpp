// orvik-convert as a user runs it: exit statuses, messages, outputs and what a failure leaves.
#include <H5Cpp.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QRegularExpression>

#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "import/recording_reader.h"
#include "tests/cli/convert_fixture.h"
#include "tests/fixture_writer.h"
#include "tests/import/crashing_recordings.h"
#include "tests/export/h5_scratch.h"

namespace {

// One command line that must be refused before any conversion starts.
struct UsageCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    QStringList args;
};

// Lets GoogleTest show the case's name in a failure instead of the bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertUsage : public Convert, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ConvertUsage, ExitsWithTwoAndTheUsageText) {
    const Outcome r = run(GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    // The specific complaint comes first and the usage text after it, both on standard error.
    // Standard output stays empty, so a program reading the converter's output receives nothing.
    EXPECT_TRUE(r.err.startsWith("orvik-convert: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Usage: orvik-convert")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    // The fixture's recording is the one file before the run, so any output or leftover temporary
    // file would show here.
    EXPECT_EQ(files(), QStringList{"run.h5"});
}

// The arguments are judged before the input is opened: run.data does not exist, yet the case
// expects 2 and not the 1 of an unreadable file. Numbers must be used up whole, so "4x" and "2s"
// are refused. The Parquet case gives no --format, so the conflict has to be found from the suffix
// of the output name.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ConvertUsage,
    ::testing::Values(UsageCase{"no_input", {}}, UsageCase{"unknown_option", {"--bogus", "run.h5"}},
                      UsageCase{"data_without_file", {"run.h5", "--data"}},
                      UsageCase{"named_output_with_two_inputs", {"--data", "a.csv", "run.h5", "run.h5"}},
                      UsageCase{"both_to_stdout", {"--data", "-", "--metadata", "-", "run.h5"}},
                      UsageCase{"default_names_need_a_suffix", {"run.data"}},
                      UsageCase{"output_is_the_input", {"--data", "run.h5", "run.h5"}},
                      UsageCase{"same_output_twice", {"--data", "x.csv", "--metadata", "x.csv", "run.h5"}},
                      UsageCase{"unknown_format", {"--format", "xlsx", "run.h5"}},
                      UsageCase{"jobs_zero", {"--jobs", "0", "run.h5"}},
                      UsageCase{"jobs_not_a_number", {"--jobs", "4x", "run.h5"}},
                      UsageCase{"float_digits_other", {"--float-digits", "9", "run.h5"}},
                      UsageCase{"shortest_floats_for_parquet", {"--float-digits", "shortest", "--data", "x.parquet", "run.h5"}},
                      UsageCase{"from_without_stats", {"--from", "1", "run.h5"}},
                      UsageCase{"from_without_seconds", {"--stats", "s.csv", "run.h5", "--from"}},
                      UsageCase{"to_not_a_number", {"--stats", "s.csv", "--to", "2s", "run.h5"}},
                      UsageCase{"from_after_to", {"--stats", "s.csv", "--from", "3", "--to", "2", "run.h5"}},
                      UsageCase{"stats_with_two_inputs", {"--stats", "s.csv", "run.h5", "run.h5"}},
                      UsageCase{"stats_and_data_to_stdout", {"--stats", "-", "--data", "-", "run.h5"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(Convert, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Checks the first line alone; the next test compares the full synopsis.
    EXPECT_TRUE(help.out.startsWith(
        "Usage: orvik-convert [--data FILE] [--metadata FILE] [--format csv|parquet]\n"));
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // An exact comparison, so this text has to change together with the program's version.
    EXPECT_EQ(version.out, "orvik-convert 1.0.0\n");
}

// Every option the parser takes, in every form, is in the option list of --help, and each form the
// help lists is taken.
TEST_F(Convert, HelpListsEveryOptionItTakes) {
    const QString help = QString::fromUtf8(run({"--help"}).out);
    struct Form {
        // Written with its leading spaces and with the space or line break that ends the entry, so
        // a longer option or argument name cannot match in its place.
        const char* listed;  // as the option list shows it
        QStringList args;    // a run that uses it
    };
    // Options with several spellings appear once for each, with the same listed text. In
    // "--derive=d=ch1 * 2" the first equals sign ends the option and the second parts the new
    // channel's name from its expression. The runs share one folder, so later ones write over the
    // outputs of earlier ones.
    const Form forms[] = {
        {"  --data FILE ", {"--data", "d.csv", "run.h5"}},
        {"  --metadata FILE ", {"--metadata", "m.csv", "run.h5"}},
        {"  --format F ", {"--format", "parquet", "run.h5"}},
        {"  --float-digits shortest|6\n", {"--float-digits", "6", "run.h5"}},
        {"  --float-digits shortest|6\n", {"--float-digits", "shortest", "run.h5"}},
        {"  --time-ns ", {"--time-ns", "--format", "parquet", "run.h5"}},
        {"  --jobs N ", {"--jobs", "2", "run.h5"}},
        {"  --derive NAME=EXPR\n", {"--derive", "d=ch1 * 2", "run.h5"}},
        {"  --derive NAME=EXPR\n", {"--derive=d=ch1 * 2", "run.h5"}},
        {"  --derive-own-samples\n", {"--derive-own-samples", "--derive", "d=ch1", "run.h5"}},
        {"  -q, --quiet ", {"-q", "run.h5"}},
        {"  -q, --quiet ", {"--quiet", "run.h5"}},
        {"  -v, --verbose ", {"-v", "run.h5"}},
        {"  -v, --verbose ", {"--verbose", "run.h5"}},
        {"  -h, --help ", {"-h"}},
        {"  -h, --help ", {"--help"}},
        {"  --version ", {"--version"}},
        {"  -- ", {"--", "run.h5"}},
        {"  --stats FILE ", {"--stats", "s.csv", "run.h5"}},
        {"  --from SECONDS, --to SECONDS\n", {"--stats", "s.csv", "--from=0", "--to", "0.5", "run.h5"}},
    };
    for (const Form& f : forms) {
        // The line break put in front ties the match to the start of a line, so a mention in the
        // synopsis or within a description does not count.
        EXPECT_TRUE(help.contains(QString("\n") + f.listed)) << f.listed;
        const Outcome r = run(f.args);
        // Only acceptance is tested here: the run must succeed, while what it writes is left to
        // the other tests.
        EXPECT_EQ(r.exitCode, 0) << f.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    // The whole synopsis, line breaks and indentation included, so a new option has to be added
    // here as well.
    EXPECT_TRUE(help.startsWith("Usage: orvik-convert [--data FILE] [--metadata FILE] [--format csv|parquet]\n"
                                "                     [--stats FILE [--from SECONDS] [--to SECONDS]]\n"
                                "                     [--float-digits shortest|6] [--time-ns] [--jobs N] [-q|--quiet]\n"
                                "                     [-v|--verbose] [--derive NAME=EXPR]... [--derive-own-samples]\n"
                                "                     INPUT...\n"))
        << help.toStdString();
}

// On a terminal (a pseudo-terminal of script(1)) the progress line is drawn in place, each state
// as "stage N%" with, once known, the rate and the time left, and cleared at the end; the files
// are those of a run without it.
TEST_F(Convert, ProgressLineOnATerminal) {
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // script runs the command on a pseudo-terminal and copies its screen to its own standard
    // output, while its log goes to /dev/null. The e flag passes on the converter's exit status,
    // without which the check below would see that of script itself.
    p.start("script", {"-qec", QString("'%1' --data d.csv run.h5").arg(ORVIK_CONVERT), "/dev/null"});
    // A start that fails is taken to mean that the tool is absent, which skips the test instead of
    // failing it.
    if (!p.waitForStarted()) GTEST_SKIP() << "script(1) is not installed";
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString screen = QString::fromUtf8(p.readAllStandardOutput());
    // A carriage return followed by the escape that erases to the end of the line. As the last
    // bytes on the screen, they show that the progress line was cleared.
    ASSERT_TRUE(screen.endsWith("\r\x1b[K")) << screen.toStdString();
    // Every drawn state is the text between two erasures. Empty pieces, such as the one before a
    // leading erasure, are dropped.
    const QStringList states = screen.split("\r\x1b[K", Qt::SkipEmptyParts);
    // Without this check, a run that drew nothing but the final erasure would pass, since the loop
    // below would have nothing to test.
    ASSERT_FALSE(states.isEmpty());
    // Rate and time left are optional, each on its own. "orvik-convert: run.h5: writing 40%, 12.5
    // MB/s, 0:03 left" matches, and so does the same line ending after "40%". An hour or more adds
    // a third group, as in 1:02:03.
    const QRegularExpression state(
        "^orvik-convert: run\\.h5: (reading|writing) \\d{1,3}%(, \\d+(\\.\\d)? MB/s)?(, \\d+:\\d\\d(:\\d\\d)? left)?$");
    for (const QString& s : states) EXPECT_TRUE(state.match(s).hasMatch()) << s.toStdString();
    EXPECT_EQ(contentOf(path("d.csv")), scratch::kSmallRecordingData);
}

TEST_F(Convert, DefaultNamesNextToTheInput) {
    const Outcome r = run({"run.h5"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << "no progress line when standard error is no terminal";
    // The default names replace the suffix: run.h5 gives run.csv for the data and run_metadata.csv
    // for the metadata, in the same folder.
    EXPECT_EQ(contentOf(path("run.csv")), scratch::kSmallRecordingData);
    EXPECT_EQ(contentOf(path("run_metadata.csv")), scratch::kSmallRecordingMetadata);
}

TEST_F(Convert, BytesAreThoseOfTheViewersWriters) {
    ASSERT_EQ(run({"--quiet", "--data", "d.csv", "--metadata", "m.csv", recording}).exitCode, 0);
    // The expected bytes are made in this process with the reader and writers the test links in,
    // not taken from a stored text. A change in a writer therefore moves both sides together, and
    // a difference points to the converter's own handling.
    const Recording rec = readRecording(recording.toStdString());
    QBuffer data, metadata;
    data.open(QIODevice::WriteOnly);
    metadata.open(QIODevice::WriteOnly);
    writeDataCsv(rec.table, data);
    writeMetadataCsv(rec, metadata);
    EXPECT_EQ(contentOf(path("d.csv")), data.data());
    EXPECT_EQ(contentOf(path("m.csv")), metadata.data());
}

TEST_F(Convert, OnlyTheRequestedFile) {
    ASSERT_TRUE(QFile::copy(recording, path("other.hdf5")));
    EXPECT_EQ(run({"--metadata", "m.csv", "other.hdf5"}).exitCode, 0);
    // Naming one output switches off the default for the other: neither other.csv nor
    // other_metadata.csv may appear.
    EXPECT_EQ(files(), (QStringList{"m.csv", "other.hdf5", "run.h5"}));
    EXPECT_EQ(contentOf(path("m.csv")), scratch::kSmallRecordingMetadata);
}

TEST_F(Convert, DashIsStandardOutput) {
    const Outcome data = run({"--data", "-", "run.h5"});
    EXPECT_EQ(data.exitCode, 0);
    EXPECT_EQ(data.out, scratch::kSmallRecordingData);
    // With the data going to a file, standard output must hold the metadata and nothing else.
    const Outcome metadata = run({"--metadata", "-", "--data", "d.csv", "run.h5"});
    EXPECT_EQ(metadata.exitCode, 0);
    EXPECT_EQ(metadata.out, scratch::kSmallRecordingMetadata);
    EXPECT_EQ(contentOf(path("d.csv")), scratch::kSmallRecordingData);
}

TEST_F(Convert, UnreadableInputLeavesExistingOutputsUntouched) {
    put("bad.h5", "not a recording");
    // These are the default output names for bad.h5, so a converter that opened its outputs before
    // reading the input would destroy them.
    put("bad.csv", "old data");
    put("bad_metadata.csv", "old metadata");
    for (const QString& input : {QString("bad.h5"), QString("missing.h5")}) {
        const Outcome r = run({input});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith("orvik-convert: " + input.toUtf8() + ": ")) << r.err.toStdString();
        // A bad input is a failure of the run and not of the command line, so the usage text must
        // not follow.
        EXPECT_FALSE(r.err.contains("Usage:"));
    }
    EXPECT_EQ(contentOf(path("bad.csv")), "old data");
    EXPECT_EQ(contentOf(path("bad_metadata.csv")), "old metadata");
    // The listing shows that missing.h5 left no output either, and that no temporary file remains.
    EXPECT_EQ(files(), (QStringList{"bad.csv", "bad.h5", "bad_metadata.csv", "run.h5"}));
}

TEST_F(Convert, UnwritableOutputLeavesNoOtherOutput) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    put("d.csv", "old");
    // Each run has one output that could be written and one that cannot: first the data name is a
    // folder, then the metadata's folder does not exist. The good output stands second in one run
    // and first in the other, so neither order may leave it behind.
    for (const QStringList& args :
         {QStringList{"--data", "folder", "--metadata", "m.csv", "run.h5"},
          QStringList{"--data", "d.csv", "--metadata", "no/such/m.csv", "run.h5"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("orvik-convert: run.h5: ")) << r.err.toStdString();
    }
    // d.csv could have been written in the second run, so its old text shows that it is not
    // replaced when the other output fails.
    EXPECT_EQ(contentOf(path("d.csv")), "old");
    EXPECT_EQ(files(), (QStringList{"d.csv", "run.h5"}));
}

// A run is all or none: one bad input among several keeps every file of the run away, and no
// input after it is converted (the missing one would be reported if it were tried).
TEST_F(Convert, SeveralInputsAreAllOrNone) {
    put("bad.h5", "not a recording");
    put("run.csv", "old");
    ASSERT_TRUE(QFile::copy(recording, path("second.hdf")));
    // The bad file stands second, so run.h5 has had its turn before the failure and its result
    // must be held back. Both later inputs must go unmentioned, even with --verbose.
    const Outcome r = run({"--verbose", "run.h5", "bad.h5", "second.hdf", "missing.h5"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("orvik-convert: bad.h5: ")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("missing.h5")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("second.hdf")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("no output file of this run was kept")) << r.err.toStdString();
    EXPECT_EQ(files(), (QStringList{"bad.h5", "run.csv", "run.h5", "second.hdf"}));
    // Checked apart from the listing, which would look the same if run.csv had been overwritten.
    EXPECT_EQ(contentOf(path("run.csv")), "old");

    // The same good inputs without the bad one succeed and replace the old run.csv, which shows
    // that the bad input alone kept the files away.
    ASSERT_EQ(run({"run.h5", "second.hdf"}).exitCode, 0);
    EXPECT_EQ(contentOf(path("second.csv")), scratch::kSmallRecordingData);
    EXPECT_EQ(contentOf(path("run.csv")), scratch::kSmallRecordingData);
}

// --jobs converts inputs side by side, with the same outputs and the same all-or-none commit;
// --format parquet names the data files .parquet; --float-digits shortest changes only the
// values' texts.
TEST_F(Convert, JobsFormatsAndFloatDigits) {
    ASSERT_TRUE(QFile::copy(recording, path("second.hdf")));
    ASSERT_TRUE(QFile::copy(recording, path("third.hdf5")));
    put("bad.h5", "not a recording");
    // With three jobs, the bad third input can run at the same time as good ones that are
    // unfinished or already done. Their outputs must be held back all the same.
    Outcome r = run({"--jobs", "3", "run.h5", "second.hdf", "bad.h5", "third.hdf5"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("orvik-convert: bad.h5: ")) << r.err.toStdString();
    EXPECT_EQ(files(), (QStringList{"bad.h5", "run.h5", "second.hdf", "third.hdf5"}));

    r = run({"--jobs", "3", "run.h5", "second.hdf", "third.hdf5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // All inputs are copies of one recording, so each output must equal the same text whichever
    // job finishes first.
    for (const char* name : {"run.csv", "second.csv", "third.csv"})
        EXPECT_EQ(contentOf(path(name)), scratch::kSmallRecordingData) << name;

    r = run({"--format", "parquet", "--jobs", "2", "run.h5", "second.hdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* name : {"run.parquet", "second.parquet"}) {
        // A Parquet file starts and ends with these four bytes. Those at the end follow the
        // footer, which is written last, so a file that was cut short would fail.
        const QByteArray bytes = contentOf(path(name));
        EXPECT_TRUE(bytes.startsWith("PAR1") && bytes.endsWith("PAR1")) << name;
    }
    // The suffix chooses, --format overrides it, and standard output stays CSV without it.
    r = run({"--data", "-", "run.h5"});
    EXPECT_EQ(r.out, scratch::kSmallRecordingData);
    r = run({"--format", "csv", "--data", "plain.parquet", "run.h5"});
    // The name ends in .parquet, but the explicit format wins and the content is CSV.
    EXPECT_EQ(contentOf(path("plain.parquet")), scratch::kSmallRecordingData);

    r = run({"--float-digits", "shortest", "--data", "short.csv", "run.h5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> six = QByteArray(scratch::kSmallRecordingData).split('\n');
    const QList<QByteArray> shortest = contentOf(path("short.csv")).split('\n');
    // Compared before the lines are indexed: the loop below walks both lists by the line count of
    // the six-digit text.
    ASSERT_EQ(shortest.size(), six.size());
    EXPECT_EQ(shortest[0], six[0]);  // the header
    // Compares the number of cells and not their text, since the values may be spelled
    // differently. The empty piece after the last line break is compared too and has one cell on
    // each side.
    for (int i = 1; i < six.size(); ++i)
        EXPECT_EQ(shortest[i].split(',').size(), six[i].split(',').size()) << i;
}

// The metadata alone is written only for a recording that can be read whole, as the window would
// have it: records whose samples cannot be placed in time fail the run.
TEST_F(Convert, MetadataAloneNeedsARecordingThatReads) {
    {
        // The inner block ends the writer's life before the converter starts, so the file is
        // complete and closed when another process opens it.
        fixture::Fixture f(path("slow.h5").toStdString());
        f.channel("G/a", 1e-10).samples("G/a", fixture::SampleType::Float32, {{fixture::TimeStamp::at(1, 0), {1, 2, 3}}});
        f.close();
    }
    const Outcome r = run({"--metadata", "m.csv", "slow.h5"});
    EXPECT_EQ(r.exitCode, 1);
    // The message names the dataset inside the file after the name of the file, so a user can tell
    // which channel is at fault.
    EXPECT_TRUE(r.err.startsWith("orvik-convert: slow.h5: at /G/a/IF_MEAS_FLOAT32: ")) << r.err.toStdString();
    // No m.csv: asking for the metadata alone does not spare the run from reading the samples.
    EXPECT_EQ(files(), (QStringList{"run.h5", "slow.h5"}));
}

// Files that crash the HDF5 library end only the reader process: each is a failure of that file,
// with a message, and nothing of the run is written.
TEST_F(Convert, LibraryCrashIsAFailureOfThatFile) {
    // An existing output and a new one: the first must keep its text and the second must not
    // appear, whichever file causes the crash.
    put("old.csv", "old");
    for (const fixture::CrashingRecording& crashing : fixture::crashingRecordings()) {
        SCOPED_TRACE(crashing.name);
        const std::string input = crashing.name + ".h5";
        // The file is written just before its run and removed at the end of the pass, so the
        // listing for one case does not contain the input of another.
        crashing.write(path(QString::fromStdString(input)).toStdString());
        const Outcome r = run({"--data", "old.csv", "--metadata", "m.csv", QString::fromStdString(input)});
        // An ordinary failure status: the crash of the reader process must not become the exit
        // status of the converter itself.
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        // (A sanitized reader reports the crash on standard error first.)
        EXPECT_TRUE(r.err.contains(QByteArray::fromStdString("\norvik-convert: " + input + ": ")) ||
                    r.err.startsWith(QByteArray::fromStdString("orvik-convert: " + input + ": ")))
            << r.err.toStdString();
        EXPECT_EQ(contentOf(path("old.csv")), "old");
        QStringList expected{QString::fromStdString(input), "old.csv", "run.h5"};
        // The listing comes in name order, and the input's name can fall before or after the other
        // two, so the expected list is sorted as well.
        expected.sort();
        EXPECT_EQ(files(), expected);
        QFile::remove(path(QString::fromStdString(input)));
    }
}

}  // namespace
