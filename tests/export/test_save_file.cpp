// Saving through a temporary file: a failed export never truncates or replaces an existing file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "export/save_file.h"
#include "import/orvik_error.h"
#include "tests/export/failing_device.h"

namespace {

class SaveFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString existing(const QByteArray& content) {
        const QString path = dir.filePath("out.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    static QByteArray contentOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    QTemporaryDir dir;
};

TEST_F(SaveFile, ReplacesExistingFileWhenComplete) {
    const QString path = existing("old content that is longer");
    saveFile(path, [](QIODevice& d) { writeAll(d, std::string("new")); });
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_EQ(entries(), QStringList{"out.csv"});
}

TEST_F(SaveFile, FailedWriteLeavesExistingFileAndNoTemporary) {
    const QString path = existing("old");
    try {
        saveFile(path, [](QIODevice& d) {
            writeAll(d, std::string("partial"));
            throw OrvikError("cannot write: disk full");
        });
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), path.toStdString());
    }
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(entries(), QStringList{"out.csv"});
}

TEST_F(SaveFile, NoFileWhenNothingExistedAndWritingFailed) {
    const QString path = dir.filePath("new.csv");
    EXPECT_THROW(saveFile(path, [](QIODevice&) { throw OrvikError("cancelled"); }), OrvikError);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SaveFile, UnwritablePathsAreErrorsNamingThePath) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const QString& path : {dir.filePath("folder"), dir.filePath("no/such/folder/out.csv")}) {
        bool written = false;
        try {
            saveFile(path, [&](QIODevice&) { written = true; });
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const OrvikError& e) {
            EXPECT_EQ(e.file(), path.toStdString());
            EXPECT_FALSE(e.reason().empty());
        }
        EXPECT_FALSE(written);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
}

TEST(WriteAll, RefusedWriteThrowsTheDeviceReason) {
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
