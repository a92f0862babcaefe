// Saving through a temporary file: a failed export never truncates or replaces an existing file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "export/save_file.h"
#include "common/interrupt_cleanup.h"
#include "common/orvik_error.h"
#include "tests/export/failing_device.h"

namespace {

// Each test gets its own temporary directory, so entries() can be compared with the complete list
// of expected names and a staged file left behind shows up as an extra entry.
class SaveFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The QFile goes out of scope on return, which flushes and closes it, so the content is in
    // place before saveFile sees the path.
    QString existing(const QByteArray& content) {
        const QString path = dir.filePath("out.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // A file that cannot be opened reads as "<missing>", so a comparison tells a lost file from an
    // empty one.
    static QByteArray contentOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Hidden entries are listed because a staged file can have a hidden name and would otherwise
    // go unnoticed.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir dir;
};

TEST_F(SaveFile, ReplacesExistingFileWhenComplete) {
    // The old text has 26 bytes and the new one 3, so writing in place without truncating would
    // leave a visible tail.
    const QString path = existing("old content that is longer");
    saveFile(path, [](QIODevice& d) { writeAll(d, std::string("new")); });
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_EQ(entries(), QStringList{"out.csv"});
}

TEST_F(SaveFile, FailedWriteLeavesExistingFileAndNoTemporary) {
    const QString path = existing("old");
    try {
        // The callback fails after it has written something, so partial output exists that must
        // not reach the old file.
        saveFile(path, [](QIODevice& d) {
            writeAll(d, std::string("partial"));
            throw OrvikError("cannot write: disk full");
        });
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        // The callback's error names no file, so the path has to be attached on its way out of
        // saveFile.
        EXPECT_EQ(e.file(), path.toStdString());
    }
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(entries(), QStringList{"out.csv"});
}

TEST_F(SaveFile, NoFileWhenNothingExistedAndWritingFailed) {
    const QString path = dir.filePath("new.csv");
    EXPECT_THROW(saveFile(path, [](QIODevice&) { throw OrvikError("cannot format"); }), OrvikError);
    EXPECT_TRUE(entries().isEmpty());
    // A cancel stays a cancel, which the window does not report as a failure.
    EXPECT_THROW(saveFile(path, [](QIODevice&) { throw CancelledError(); }), CancelledError);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SaveFile, UnwritablePathsAreErrorsNamingThePath) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // The first path is an existing directory, the second lies below directories that do not
    // exist.
    for (const QString& path : {dir.filePath("folder"), dir.filePath("no/such/folder/out.csv")}) {
        bool written = false;
        try {
            saveFile(path, [&](QIODevice&) { written = true; });
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const OrvikError& e) {
            EXPECT_EQ(e.file(), path.toStdString());
            EXPECT_FALSE(e.reason().empty());
        }
        // The callback must not have run: a bad path is reported before the export does any work.
        EXPECT_FALSE(written);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
}

TEST_F(SaveFile, ReplacementKeepsThePermissionsOfTheFileItReplaces) {
    const QString path = existing("old");
    // 0640 is neither the 0600 that mkstemp gives nor the 0644 of a new file under umask 022, so
    // keeping it means carrying the mode over.
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0640), 0);
    saveFile(path, [](QIODevice& d) { writeAll(d, std::string("new")); });
    struct stat st;
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits of st_mode, which would make the comparison fail.
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_EQ(contentOf(path), "new");
}

// A link is followed: the file it leads to gets the new content and the link stays a link.
TEST_F(SaveFile, LinkedTargetIsReplacedAndTheLinkKept) {
    const QString target = existing("old");
    const QString link = dir.filePath("link.csv");
    // The link text is relative and is resolved from the link's own directory, not from the
    // working directory of the test.
    ASSERT_TRUE(QFile::link("out.csv", link));
    saveFile(link, [](QIODevice& d) { writeAll(d, std::string("new")); });
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(entries(), (QStringList{"link.csv", "out.csv"}));
}

// A replacement that fails midway puts back what the earlier ones replaced or created.
TEST_F(SaveFile, FailedCommitPutsEveryOutputBack) {
    const QString replaced = existing("old");
    OutputSet outputs;
    // These references are used after later add() calls, so the test relies on the set not moving
    // its outputs as it grows.
    OutputFile& first = outputs.add(replaced.toStdString());
    OutputFile& created = outputs.add(dir.filePath("created.csv").toStdString());
    OutputFile& last = outputs.add(dir.filePath("last.csv").toStdString());
    // One output replaces a file, one creates a new file and one fails, so the rollback has to
    // cover both restoring and removing.
    for (OutputFile* f : {&first, &created, &last}) writeAll(f->device(), std::string("new"));
    // The last staged file, finished and so given its hidden name, disappears before the commit
    // reaches it.
    last.finish();
    ASSERT_TRUE(QFile::remove(QString::fromStdString(last.stagingPath())));
    try {
        outputs.commit();
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), dir.filePath("last.csv").toStdString());
    }
    // The directory is checked after discard(), when staged files as well as the rolled back
    // outputs must be gone.
    outputs.discard();
    EXPECT_EQ(contentOf(replaced), "old");
    EXPECT_EQ(entries(), QStringList{"out.csv"});
}

// A program ended by SIGTERM, SIGINT or SIGHUP while it writes an export (the viewer at logout,
// Ctrl+C in its terminal) leaves the old file as it was and no staged file, unnamed or hidden,
// and dies by that signal.
TEST_F(SaveFile, SignalDuringTheWriteLeavesNothing) {
    const QString path = existing("old");
    // Two kinds of staged file times three signals make six child processes, all working on the
    // same out.csv, which each round must leave intact for the next.
    for (const bool hidden : {false, true}) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(hidden ? "hidden " : "unnamed ") + strsignal(sig));
            // The pipe is a handshake: the child sends one byte once partial data is written, so
            // the signal arrives during the write and not before it.
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The variable is set after the fork and so affects this child alone; it has to be
                // set before saveFile runs.
                if (hidden) ::setenv("ORVIK_NO_UNNAMED_FILES", "1", 1);
                installInterruptCleanup();
                try {
                    saveFile(path, [&](QIODevice& d) {
                        writeAll(d, std::string("partial"));
                        const char c = 1;
                        // The exit codes 1 and 2 are ordinary exits, which the WIFSIGNALED check
                        // below rejects. _exit also keeps the child from running the destructors
                        // it inherited, such as the one that removes the shared directory.
                        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
                        // pause() returns after a handler that returns, so the loop holds the
                        // child inside the callback until a signal ends it.
                        for (;;) ::pause();
                    });
                } catch (...) {
                }
                ::_exit(1);
            }
            ::close(ready[1]);
            char c = 0;
            // The parent has closed its write end, so a child that dies early makes read() return
            // 0 instead of blocking forever.
            const bool writing = ::read(ready[0], &c, 1) == 1;
            ::close(ready[0]);
            EXPECT_TRUE(writing);
            // A hidden staged file counts beside out.csv, giving 2; an unnamed one has no
            // directory entry, giving 1.
            EXPECT_EQ(entries().size(), hidden ? 2 : 1) << entries().join(' ').toStdString();
            ::kill(pid, sig);
            int status = 0;
            // Waiting for the child first means that its cleanup is over when the directory is
            // examined.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(entries(), QStringList{"out.csv"});
            EXPECT_EQ(contentOf(path), "old");
        }
    }
}

// Saving to a /proc/self/fd name must write to the file behind it. Replacing that file would leave
// "appended" alone, without the "kept" line.
TEST_F(SaveFile, OpenDescriptorsAreWrittenThrough) {
    const QString path = existing("kept\n");
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const QString name = "/proc/self/fd/" + QString::number(fd);
    saveFile(name, [](QIODevice& d) { writeAll(d, std::string("appended")); });
    ::close(fd);
    EXPECT_EQ(contentOf(path), "kept\nappended");
    EXPECT_EQ(entries(), QStringList{"out.csv"});
}

TEST(WriteAll, RefusedWriteThrowsTheDeviceReason) {
    // The device takes four bytes: "1234" fills it exactly and the fifth byte is refused, without
    // disturbing what was stored.
    FailingDevice device(4);
    writeAll(device, std::string("1234"));
    try {
        writeAll(device, std::string("5"));
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        EXPECT_NE(e.reason().find("No space left on device"), std::string::npos);
    }
    EXPECT_EQ(device.data, "1234");
}

}  // namespace
