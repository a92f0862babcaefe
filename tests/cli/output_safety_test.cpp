// orvik-convert against outputs and inputs that a careless or hostile command line can reach:
// links back to an input, devices, this process's own descriptors, full disks and special files.
#include <sys/stat.h>

#include <QFileInfo>

#include "tests/cli/convert_fixture.h"
#include "tests/scratch_system.h"

namespace {

// Adds to the Convert fixture the links and device checks that the tests below share. The members
// are public because the setup functions in the case tables call them from outside the class.
class OutputSafety : public Convert {
public:
    // The target is stored as written, so a relative one such as "run.h5" is resolved from the
    // folder that holds the link, not from the working directory. The assertion ends this helper
    // alone, not the test that called it.
    void link(const QString& target, const QString& name) const {
        ASSERT_TRUE(QFile::link(target, path(name)));
    }
    // Names of this process's standard output made inside the test's folder, as /dev/stdout and
    // /dev/fd are made in /dev: a writer that wrongly replaced them would replace only these.
    QStringList standardOutputNames() const {
        // EXPECT is used because ASSERT needs a function that returns void. The kernel resolves
        // /proc/self for whichever process opens the path, so inside the converter these names
        // mean the converter's own standard output, not that of the test.
        EXPECT_TRUE(QFile::link("/proc/self/fd/1", path("stdout")));
        EXPECT_TRUE(QFile::link("/proc/self/fd", path("fd")));
        // Three ways to one descriptor: a link to it, a path through a linked folder, and the
        // /proc name with no link of the test's folder on the way.
        return {"stdout", "fd/1", "/proc/self/fd/1"};
    }
    bool isCharacterDevice(const QString& name) const {
        struct stat st;
        // lstat does not follow links, so a link to a device gives false, as does a name that does
        // not exist.
        return ::lstat(path(name).toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
    }
};

struct RefusedCase {
    // Also the suffix of the test's name, through the generator at the end of the suite, so it
    // must be unique in the table and hold only letters, digits and underscores.
    const char* name;
    // Receives the running test's fixture, because the table is built before the test object and
    // its folder exist.
    std::function<void(OutputSafety&)> setup;
    QStringList args;
    const char* appendStdoutTo;  // standard output appended to this file, when set
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputThatReachesAnInput : public OutputSafety, public ::testing::WithParamInterface<RefusedCase> {};

// Every path that reaches an input, or the other output, is a usage error before anything is
// read, and no file changes.
TEST_P(OutputThatReachesAnInput, IsAUsageErrorAndTouchesNothing) {
    const RefusedCase& c = GetParam();
    c.setup(*this);
    // Both snapshots come after the setup, which adds links and may move the recording. Taken
    // earlier, the listing would differ even when the converter does nothing.
    const QByteArray before = contentOf(recording);
    const QStringList filesBefore = files();
    const Outcome r = run(c.args, [&](QProcess& p) {
        // Append matters here: the default mode truncates, so QProcess itself would empty run.h5
        // before the converter could refuse it.
        if (c.appendStdoutTo) p.setStandardOutputFile(path(c.appendStdoutTo), QIODevice::Append);
    });
    // Status 2 marks a usage error; a conversion that fails gives 1 in the other tests.
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Usage: orvik-convert")) << r.err.toStdString();
    EXPECT_EQ(contentOf(recording), before);
    EXPECT_EQ(files(), filesBefore);
}

// The cases go from links found by resolving names to ones that need the file's identity. In the
// metadata case no setup creates a.csv, so b.csv is a dangling link and the clash must be found
// before either output exists. In the last two the input is reached through the open descriptor.
INSTANTIATE_TEST_SUITE_P(
    Paths, OutputThatReachesAnInput,
    ::testing::Values(RefusedCase{"symlink_to_the_input",
                                  [](OutputSafety& t) { t.link("run.h5", "link.csv"); },
                                  {"--data", "link.csv", "run.h5"},
                                  nullptr},
                      RefusedCase{"input_through_a_linked_folder",
                                  [](OutputSafety& t) {
                                      // The real file ends up as disk/data/run.h5, with "data" a
                                      // link to its folder and the old recording path a link to
                                      // the file. Output and input are then two spellings of one
                                      // file, and the last part of neither is a link.
                                      ASSERT_TRUE(QDir(t.path("")).mkpath("disk/data"));
                                      ASSERT_TRUE(QFile::rename(t.recording, t.path("disk/data/run.h5")));
                                      ASSERT_TRUE(QFile::link("disk/data", t.path("data")));
                                      ASSERT_TRUE(QFile::link("disk/data/run.h5", t.recording));
                                  },
                                  {"--data", "disk/data/run.h5", "data/run.h5"},
                                  nullptr},
                      RefusedCase{"metadata_linked_to_the_data_output",
                                  [](OutputSafety& t) { t.link("a.csv", "b.csv"); },
                                  {"--metadata", "b.csv", "--data", "a.csv", "run.h5"},
                                  nullptr},
                      RefusedCase{"hard_link_to_the_input",
                                  [](OutputSafety& t) {
                                      // A hard link has no target to resolve: both names are equal
                                      // entries for one inode, so comparing resolved paths cannot
                                      // tell that they are the same file.
                                      ASSERT_EQ(::link(t.recording.toLocal8Bit().constData(),
                                                       t.path("hard.csv").toLocal8Bit().constData()),
                                                0);
                                  },
                                  {"--data", "hard.csv", "run.h5"},
                                  nullptr},
                      RefusedCase{"stdout_link_appending_to_the_input",
                                  [](OutputSafety& t) { t.link("/proc/self/fd/1", "stdout"); },
                                  {"--data", "stdout", "run.h5"},
                                  "run.h5"},
                      RefusedCase{"dash_appending_to_the_input",
                                  [](OutputSafety&) {},
                                  {"--metadata", "-", "run.h5"},
                                  "run.h5"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Names of this process's own descriptors write into what the descriptor is: here a pipe.
TEST_F(OutputSafety, DescriptorNamesWriteIntoThePipe) {
    // The links are made before the listing is taken, so they belong to both sides of the later
    // comparison.
    const QStringList names = standardOutputNames();
    const QStringList before = files();
    for (const QString& name : names) {
        const Outcome r = run({"--data", name, "run.h5"});
        EXPECT_EQ(r.exitCode, 0) << name.toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, scratch::kSmallRecordingData) << name.toStdString();
    }
    EXPECT_EQ(files(), before);
    // The listing compares names alone. A regular file put in place of the link would still be
    // called "stdout", so the link is checked separately.
    EXPECT_TRUE(QFileInfo(path("stdout")).isSymLink());
}

// A shell's ">>" opens standard output for appending: the file keeps its earlier lines.
TEST_F(OutputSafety, StdoutLinkAppendsToARedirectedFile) {
    put("log.txt", "earlier line\n");
    link("/proc/self/fd/1", "stdout");
    // Opening /proc/self/fd/1 on a regular file gives a new file position at 0. Without appending,
    // the output would overwrite "earlier line", and truncating would drop it; both fail the
    // comparison below.
    const Outcome r = run({"--data", "stdout", "run.h5"},
                          [&](QProcess& p) { p.setStandardOutputFile(path("log.txt"), QIODevice::Append); });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(contentOf(path("log.txt")), QByteArray("earlier line\n") + scratch::kSmallRecordingData);
}

TEST_F(OutputSafety, DeviceNodesAreWrittenThroughNeverReplaced) {
    // On Linux major number 1 holds both devices, minor 3 for null and 7 for full. A non-empty
    // result is the reason why the node could not be made, and the test is skipped with it.
    for (const auto& [name, minor] : {std::pair<const char*, unsigned>{"null", 3}, {"full", 7}}) {
        const std::string why = scratch::makeCharacterDevice(path(name).toStdString(), 1, minor);
        if (!why.empty()) GTEST_SKIP() << why;
    }
    const Outcome ok = run({"--data", "null", "--metadata", "m.csv", "run.h5"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(contentOf(path("m.csv")), scratch::kSmallRecordingMetadata);

    // The full device refuses the write: a failure, and the run's other file is not kept.
    const Outcome full = run({"--data", "full", "--metadata", "m2.csv", "run.h5"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_TRUE(full.err.contains("No space left on device")) << full.err.toStdString();
    // A device replaced by a regular file would keep its name in the listing, so the type of both
    // nodes is checked as well.
    EXPECT_TRUE(isCharacterDevice("null"));
    EXPECT_TRUE(isCharacterDevice("full"));
    // m.csv stays from the first run, which succeeded, while m2.csv of the failed run is absent.
    EXPECT_EQ(files(), (QStringList{"full", "m.csv", "null", "run.h5"}));
}

// Standard output on a full device fails the run after the data file was written in full:
// nothing of the run is left.
TEST_F(OutputSafety, FailedStandardOutputLeavesNoOtherOutput) {
    const std::string why = scratch::makeCharacterDevice(path("full").toStdString(), 1, 7);
    if (!why.empty()) GTEST_SKIP() << why;
    // Here the device is the descriptor the converter starts with, not a name on its command line,
    // so the message speaks of standard output.
    const Outcome r = run({"--data", "d.csv", "--metadata", "-", "run.h5"},
                          [&](QProcess& p) { p.setStandardOutputFile(path("full")); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("standard output: cannot write: No space left on device"))
        << r.err.toStdString();
    EXPECT_EQ(files(), (QStringList{"full", "run.h5"}));
}

TEST_F(OutputSafety, FullDiskFailsAndKeepsTheOldFile) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("disk"));
    const scratch::SmallDisk disk(path("disk").toStdString(), 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // The old file goes in before the disk is filled, since there would be no room for it
    // afterwards. The listing is taken after the filling, so files left by that step are on both
    // sides, and it includes hidden names so that a leftover temporary file would show.
    put("disk/d.csv", "old data");
    scratch::fillDisk(path("disk").toStdString());
    const QStringList before = QDir(path("disk")).entryList(QDir::Files | QDir::Hidden);

    // An existing target, a new one, then both together. The checks after the loop run once and
    // cover what all three runs left behind.
    for (const QStringList& args :
         {QStringList{"--data", "disk/d.csv", "run.h5"}, QStringList{"--metadata", "disk/m.csv", "run.h5"},
          QStringList{"--data", "disk/d.csv", "--metadata", "disk/m.csv", "run.h5"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    }
    EXPECT_EQ(contentOf(path("disk/d.csv")), "old data");
    EXPECT_EQ(QDir(path("disk")).entryList(QDir::Files | QDir::Hidden), before);
}

struct InputCase {
    const char* name;
    std::function<void(OutputSafety&)> make;  // makes "x.h5"
    // The exact text expected between "x.h5: " and the end of the line.
    const char* message;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableInput : public OutputSafety, public ::testing::WithParamInterface<InputCase> {};

// One line a user can act on, at once, with no trace of HDF5's internals; --verbose adds the
// library's own error stack where there is one.
TEST_P(UnreadableInput, FailsAtOnceWithOneLine) {
    GetParam().make(*this);
    const Outcome r = run({"x.h5"});
    EXPECT_EQ(r.exitCode, 1);
    // Equality over the whole of standard error, so one extra line from the library fails the
    // test. For the missing file it must be "orvik-convert: x.h5: No such file or directory" and a
    // newline.
    EXPECT_EQ(r.err, QByteArray("orvik-convert: x.h5: ") + GetParam().message + "\n");
    // The filter matches any name containing "csv", which covers both default outputs, x.csv and
    // x_metadata.csv.
    EXPECT_EQ(files().filter("csv"), QStringList{});
}

// Opening a FIFO for reading normally blocks until a writer appears, so a converter that opened
// the input before checking its type would hang in the first case. The truncated file keeps the
// start of a real recording and so gets a different message from plain text.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableInput,
    ::testing::Values(
        InputCase{
            "fifo",
            [](OutputSafety& t) { ASSERT_EQ(::mkfifo(t.path("x.h5").toLocal8Bit().constData(), 0644), 0); },
            "is not a regular file"},
        InputCase{"folder", [](OutputSafety& t) { ASSERT_TRUE(QDir(t.path("")).mkdir("x.h5")); },
                  "is a folder"},
        InputCase{"missing", [](OutputSafety&) {}, "No such file or directory"},
        InputCase{"text", [](OutputSafety& t) { t.put("x.h5", "hello, world\n"); }, "not an HDF5 file"},
        InputCase{"truncated",
                  [](OutputSafety& t) { t.put("x.h5", Convert::contentOf(t.recording).left(1000)); },
                  "the file is shorter than its header says: it may be incomplete or damaged"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(OutputSafety, VerboseAddsTheHdf5ErrorStack) {
    put("x.h5", contentOf(recording).left(1000));
    const Outcome r = run({"--verbose", "x.h5"});
    EXPECT_EQ(r.exitCode, 1);
    // The short message must still come first, with the library's stack after it.
    EXPECT_TRUE(r.err.startsWith("orvik-convert: x.h5: the file is shorter")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("HDF5 error stack:\n  #000: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("H5Fopen")) << r.err.toStdString();
}

}  // namespace
