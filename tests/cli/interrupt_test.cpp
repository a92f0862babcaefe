// orvik-convert cut short and pushed to its limits: a run ended by a signal leaves nothing behind,
// a run of more inputs than it may hold descriptors converts them all, a failure stops the rest,
// and a system without /proc gets its real cause named.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/cli/convert_fixture.h"
#include "tools/synthetic_recording.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The converter started with posix_spawn, so that the test can signal it and see how it ended;
// standard error comes through a pipe.
class Spawned {
public:
    Spawned(const QString& folder, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        err_ = pipe[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.toLocal8Bit().constData());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
    }
    ~Spawned() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(err_);
    }
    pid_t pid() const { return pid_; }

    // Reads standard error until it holds text; false when the program ended first.
    bool waitForError(const std::string& text) {
        while (err.find(text) == std::string::npos)
            if (!readSome()) return false;
        return true;
    }
    // Waits for the end: the status as waitpid gives it, standard error read in full.
    int wait() {
        while (readSome()) {
        }
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    std::string err;

private:
    bool readSome() {
        char buffer[4096];
        const ssize_t n = ::read(err_, buffer, sizeof buffer);
        if (n <= 0) return false;
        err.append(buffer, std::size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    int err_ = -1;
};

// A recording whose data CSV is several MiB: far more than a pipe holds.
void writeLargeRecording(const std::string& path) {
    recwriter::SynthOptions options;
    options.path = path;
    options.cards = recwriter::standardCards(1, 2, false);
    options.samplesPerChannel = 300000;
    recwriter::writeSyntheticRecording(options);
}

class Interrupted : public Convert {
public:
    // The data file of big.h5 is a FIFO that this test reads: once its first bytes have come, the
    // conversion of big.h5 is under way, and it cannot end before the test reads the rest.
    void SetUp() override {
        Convert::SetUp();
        writeLargeRecording(path("big.h5").toStdString());
        ASSERT_EQ(::mkfifo(path("big.csv").toLocal8Bit().constData(), 0644), 0);
        fifo = ::open(path("big.csv").toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
    }
    void TearDown() override { ::close(fifo); }

    // Waits until the first bytes of big.csv arrive; false when the converter ended first.
    bool waitForData(Spawned& converter) {
        for (;;) {
            pollfd p{fifo, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) return true;
            int status;
            if (::waitpid(converter.pid(), &status, WNOHANG) != 0) return false;
        }
    }
    void drain() {
        ::fcntl(fifo, F_SETFL, 0);
        char buffer[65536];
        while (::read(fifo, buffer, sizeof buffer) > 0) {
        }
    }
    std::vector<std::string> convert(std::vector<std::string> args) const {
        args.insert(args.begin(), ORVIK_CONVERT);
        return args;
    }

    int fifo = -1;
};

struct SignalCase {
    const char* name;
    int signal;
    bool named;  // hidden staging files instead of unnamed ones, as where the file system has none
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class EndedBySignal : public Interrupted, public ::testing::WithParamInterface<SignalCase> {};

// run.h5's outputs are complete and wait for the commit, big.h5's metadata is written and its
// data under way when the signal comes: the folder keeps only what was there, and the converter
// dies by that signal.
TEST_P(EndedBySignal, LeavesNothingAndDiesByTheSignal) {
    const SignalCase& c = GetParam();
    const QStringList before = files();
    std::vector<std::string> env;
    if (c.named) env.push_back("ORVIK_NO_UNNAMED_FILES=1");
    Spawned converter(dir.path(), convert({"--quiet", "run.h5", "big.h5"}), env);
    ASSERT_TRUE(waitForData(converter)) << converter.err;
    const QStringList staged = files().filter(".orvik-");
    // The finished outputs of run.h5 have hidden names either way; big.h5's metadata has one
    // only where unnamed files are not used.
    EXPECT_EQ(staged.size(), c.named ? 3 : 2) << staged.join(' ').toStdString();
    ASSERT_EQ(::kill(converter.pid(), c.signal), 0);
    const int status = converter.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << " " << converter.err;
    EXPECT_EQ(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, false}, SignalCase{"SIGINT", SIGINT, false},
                                           SignalCase{"SIGHUP", SIGHUP, false},
                                           SignalCase{"SIGTERM_named", SIGTERM, true},
                                           SignalCase{"SIGINT_named", SIGINT, true},
                                           SignalCase{"SIGHUP_named", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A conversion under way when another input fails stops without finishing, and nothing is kept.
TEST_F(Interrupted, FailureStopsTheConversionUnderWay) {
    put("bad.h5", "not a recording");
    Spawned converter(dir.path(), convert({"--verbose", "--jobs", "2", "big.h5", "bad.h5"}));
    ASSERT_TRUE(converter.waitForError("orvik-convert: bad.h5: ")) << converter.err;
    drain();
    const int status = converter.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(converter.err.find("orvik-convert: big.h5: stopped, since another INPUT failed"), std::string::npos)
        << converter.err;
    EXPECT_EQ(files(), (QStringList{"bad.h5", "big.csv", "big.h5", "run.h5"}));
}

// The system's limits on the converter.
class ConvertLimits : public Convert {};

// More inputs than the descriptors the converter may hold: each output is opened when its
// conversion starts and closed when it ends, so every one is converted.
TEST_F(ConvertLimits, MoreInputsThanOpenFilesAllowed) {
    QStringList inputs;
    for (int i = 0; i < 100; ++i) {
        const QString name = QString("in%1.h5").arg(i, 3, 10, QChar('0'));
        ASSERT_TRUE(QFile::copy(recording, path(name)));
        inputs << name;
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start("sh", QStringList{"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", ORVIK_CONVERT, "--jobs", "8"} + inputs);
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    for (const QString& input : inputs) {
        const QString stem = input.left(input.size() - 3);
        ASSERT_EQ(contentOf(path(stem + ".csv")), scratch::kSmallRecordingData) << stem.toStdString();
        ASSERT_EQ(contentOf(path(stem + "_metadata.csv")), scratch::kSmallRecordingMetadata) << stem.toStdString();
    }
    EXPECT_EQ(files().filter(".orvik-"), QStringList{});
}

// Without /proc (a container or chroot that does not mount it) the converter finds its reader
// from the path it was started by, and when that does not tell says what is missing.
TEST_F(ConvertLimits, WithoutProcTheCauseIsNamed) {
    if (sanitized) GTEST_SKIP() << "the sanitizers read their options and the stack's bounds from /proc";
    if (::geteuid() != 0) GTEST_SKIP() << "covering /proc needs root (a mount namespace)";
    const QString bin = QFileInfo(ORVIK_CONVERT).absolutePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    const auto withoutProc = [&](const QString& program) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessEnvironment(env);
        p.start("unshare", {"--mount", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs none /proc && exec \"$0\" --quiet run.h5", program});
        EXPECT_TRUE(p.waitForFinished(120000));
        return Outcome{p.exitCode(), {}, p.readAllStandardError()};
    };
    const Outcome probe = withoutProc("true");
    if (probe.exitCode != 0) GTEST_SKIP() << "cannot cover /proc: " << probe.err.toStdString();

    const Outcome byPath = withoutProc(ORVIK_CONVERT);
    EXPECT_EQ(byPath.exitCode, 0) << byPath.err.toStdString();
    EXPECT_EQ(contentOf(path("run.csv")), scratch::kSmallRecordingData);

    const Outcome byName = withoutProc("orvik-convert");
    EXPECT_EQ(byName.exitCode, 1);
    EXPECT_EQ(byName.err, "orvik-convert: run.h5: cannot find the reader program orvik-read: /proc is not mounted, "
                          "so the folder this program was started from is unknown; mount /proc or start the "
                          "program by its path\n");
}

}  // namespace
