// orvik-convert run as a separate process in a folder of its own, with a small recording in it.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "tests/export/h5_scratch.h"

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Its members are public so that tables of cases can set the folder up.
class Convert : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        recording = path("run.h5");
        scratch::writeSmallRecording(recording.toStdString());
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Standard output goes into out unless configure sends it elsewhere.
    Outcome run(const QStringList& args, const std::function<void(QProcess&)>& configure = {}) const {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        if (configure) configure(p);
        p.start(ORVIK_CONVERT, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

    static QByteArray contentOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void put(const QString& name, const QByteArray& content) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QStringList files() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir;
    QString recording;
};

}  // namespace
