// What the window shows is what the recording it was last given holds: the frozen Time column
// after another import, the keyboard over every row of a recording read on demand, a recording
// changed on disk while it is viewed, and the readers such a recording keeps.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QHeaderView>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/mainwindow.h"
#include "app/sample_view.h"
#include "import/large_recording.h"
#include "plot/plot_pane.h"
#include "common/exact_time.h"
#include "tests/fake_dialogs.h"
#include "tests/fixture_writer.h"
#include "tests/import_wait.h"
#include "tests/reader_child.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

// rows rows (a multiple of 100) of one channel at 1 kS/s starting at second start, in records of
// 100 samples; the value of row r is r + offset.
std::string recording(const std::string& path, std::size_t rows, std::uint32_t start, double offset = 0) {
    Fixture f(path);
    std::vector<fixture::Block> blocks;
    for (std::size_t first = 0; first < rows; first += 100) {
        std::vector<double> values(std::min<std::size_t>(100, rows - first));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(first + i) + offset;
        blocks.push_back({TimeStamp::at(start + std::uint32_t(first / 1000), std::uint64_t(first % 1000) * 1000000000),
                          values});
    }
    f.channel("Card 1/ch1", 1000.0).samples("Card 1/ch1", SampleType::Float32, blocks);
    f.attribute("Card 1", "Serial", std::string("SN 1"));
    f.close();
    return path;
}

struct Window {
    FakeDialogs::Shared dialogs;
    MainWindow window;
    // onDemand: every recording is indexed and read on demand, the view showing a window of
    // windowRows rows at a time.
    explicit Window(bool onDemand, int windowRows = 0) {
        window.setDialogs(std::make_unique<FakeDialogs>(dialogs));
        window.setIndexCacheFolder({});
        if (onDemand) window.setLargeRecordingBytes(0);
        if (windowRows > 0) window.dataModel().setWindowRows(windowRows);
        window.resize(1000, 700);
        window.show();
    }
    QTableView& view() { return window.samples().view(); }
    QTableView& timeColumn() { return window.samples().timeColumn(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&view(), Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }
};

std::string timeOfRow(std::size_t row, std::uint32_t start) {
    return timeText(SampleRow{start + std::uint32_t(row / 1000), std::uint32_t(row % 1000) * 1000000});
}

// Another recording, longer or shorter: the frozen Time column has its rows, beside the right
// channel rows, and Ctrl+End reaches its last row, held whole or read on demand.
TEST(ShownRecording, FrozenTimeColumnFollowsEveryImport) {
    TempDir dir;
    const QString shortOne = QString::fromStdString(recording(dir.file("short.h5"), 300, 100));
    const QString longOne = QString::fromStdString(recording(dir.file("long.h5"), 2500, 200));
    for (const bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "read on demand" : "held whole");
        Window w(onDemand);
        for (const auto& [path, rows, start] : {std::tuple{shortOne, 300, 100u}, std::tuple{longOne, 2500, 200u},
                                               std::tuple{shortOne, 300, 100u}}) {
            SCOPED_TRACE(path.toStdString());
            ASSERT_TRUE(importing::open(w.window, path));
            EXPECT_EQ(w.timeColumn().verticalHeader()->count(), rows);
            w.view().setFocus();
            w.view().setCurrentIndex(w.view().model()->index(0, 1));
            w.press(Qt::Key_End, Qt::ControlModifier);
            EXPECT_EQ(w.view().currentIndex().row(), rows - 1);
            EXPECT_EQ(w.view().verticalScrollBar()->value(), w.view().verticalScrollBar()->maximum());
            // The frozen column beside the rows in view, showing their times.
            const int top = w.view().rowAt(0);
            EXPECT_EQ(w.timeColumn().rowAt(0), top);
            EXPECT_EQ(w.timeColumn().model()->data(w.timeColumn().model()->index(top, 0)).toString().toStdString(),
                      timeOfRow(std::size_t(top), start));
        }
    }
}

// The table row under the view's current cell, in the whole recording.
std::size_t currentTableRow(Window& w) {
    return w.window.dataModel().window().start + std::size_t(w.view().currentIndex().row());
}

// A recording read on demand, longer than the view's window of rows: Ctrl+End and Ctrl+Home reach
// its last and first rows, PageDown and PageUp walk every page of it, one page at a time, the time
// column beside the rows it belongs to.
TEST(ShownRecording, KeyboardReachesEveryRowOfAWindowedTable) {
    TempDir dir;
    const std::size_t rows = 6000;
    const QString path = QString::fromStdString(recording(dir.file("windowed.h5"), rows, 100));
    Window w(true, 1000);
    ASSERT_TRUE(importing::open(w.window, path));
    ASSERT_TRUE(w.window.dataModel().windowed());
    w.view().setFocus();
    w.view().setCurrentIndex(w.view().model()->index(0, 1));
    const auto shownTime = [&] {
        const QModelIndex at = w.view().currentIndex();
        return w.view().model()->data(at.sibling(at.row(), 0)).toString().toStdString();
    };
    const auto shownValue = [&] {
        return w.view().model()->data(w.view().currentIndex()).toDouble();
    };

    w.press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(currentTableRow(w), rows - 1);
    EXPECT_EQ(shownTime(), timeOfRow(rows - 1, 100));
    EXPECT_EQ(shownValue(), double(rows - 1));
    EXPECT_EQ(w.view().currentIndex().column(), 1);
    EXPECT_TRUE(w.view().viewport()->rect().contains(w.view().visualRect(w.view().currentIndex())));
    w.press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(currentTableRow(w), 0u);
    EXPECT_EQ(w.view().currentIndex().column(), 0);  // the first cell, as in any table
    EXPECT_EQ(w.window.samples().topTableRow(), 0u);
    w.press(Qt::Key_Right);
    EXPECT_EQ(shownValue(), 0.0);

    // Page by page to the end and back: every step moves on, none jumps, and the ends are reached.
    for (const auto& [key, last] : {std::pair{Qt::Key_PageDown, rows - 1}, std::pair{Qt::Key_PageUp, std::size_t(0)}}) {
        std::size_t before = currentTableRow(w);
        for (int step = 0; step < 2000 && currentTableRow(w) != last; ++step) {
            w.press(key);
            const std::size_t now = currentTableRow(w);
            ASSERT_NE(now, before) << step;
            ASSERT_LE(now > before ? now - before : before - now, 100u) << step;
            ASSERT_EQ(shownValue(), double(now)) << step;
            ASSERT_EQ(shownTime(), timeOfRow(now, 100)) << step;
            const int top = w.view().rowAt(0);
            ASSERT_EQ(w.timeColumn().rowAt(0), top);
            before = now;
        }
        EXPECT_EQ(currentTableRow(w), last);
    }
}

// A recording read on demand that changes on disk while it is viewed: cut short, replaced by
// another file under its name, or written over in place with its old modification time put back.
// Rows not read yet are refused with a message, not shown from the other file (or as zeros), and
// Export Data refuses too, leaving no file.
TEST(ShownRecording, ChangedOnDiskIsRefusedNotMixed) {
    TempDir dir;
    const std::size_t rows = 30000;
    const std::string other = recording(dir.file("other.h5"), rows, 100, 0.5);
    struct Change {
        const char* name;
        std::function<void(const std::string& path)> apply;
    };
    const Change changes[] = {
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 0); }},
        {"replaced by rename",
         [&](const std::string& path) {
             std::filesystem::copy_file(other, path + ".new");
             std::filesystem::rename(path + ".new", path);
         }},
        {"written over, time kept",
         [&](const std::string& path) {
             struct stat before {};
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             ASSERT_EQ(std::filesystem::file_size(other), std::uint64_t(before.st_size));
             std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const std::string path = recording(dir.file("viewed.h5"), rows, 100);
        Window w(true, 1000);
        ASSERT_TRUE(importing::open(w.window, QString::fromStdString(path)));
        DataSetModel& model = w.window.dataModel();
        EXPECT_EQ(model.data(model.index(5, 1)).toDouble(), 5.0);
        change.apply(path);

        model.moveWindow(25000);
        EXPECT_FALSE(model.data(model.index(10, 1)).isValid());
        QCoreApplication::processEvents();
        ASSERT_EQ(w.dialogs.errors.size(), 1);
        EXPECT_TRUE(w.dialogs.errors[0].contains("changed on disk since it was opened")) << w.dialogs.errors[0].toStdString();

        w.dialogs.errors.clear();
        const std::string out = dir.file("out.csv");
        w.dialogs.answers.push_back(QString::fromStdString(out));
        w.window.action(MainWindow::Command::ExportData).trigger();
        EXPECT_FALSE(std::filesystem::exists(out));
        ASSERT_EQ(w.dialogs.errors.size(), 1);
        EXPECT_TRUE(w.dialogs.errors[0].contains("changed on disk since it was opened")) << w.dialogs.errors[0].toStdString();
        std::filesystem::remove(path);
    }
}

// A reader the window keeps serves the recording after the import that started it has ended:
// also one started by the import itself, as when its index cache is damaged and the recording is
// indexed again.
TEST(ShownRecording, ReaderStartedByTheImportOutlivesIt) {
    TempDir dir;
    const std::size_t rows = 30000;
    const QString path = QString::fromStdString(recording(dir.file("cached.h5"), rows, 100));
    const std::string cache = dir.file("cache");
    {
        Window first(true, 1000);
        first.window.setIndexCacheFolder(cache);
        ASSERT_TRUE(importing::open(first.window, path));
    }
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        std::FILE* f = std::fopen(entry.path().c_str(), "ab");
        ASSERT_TRUE(f);
        std::fputs("junk at the end of the index", f);
        std::fclose(f);
    }
    Window w(true, 1000);
    w.window.setIndexCacheFolder(cache);
    ASSERT_TRUE(importing::open(w.window, path));
    ASSERT_FALSE(w.window.largeRecording()->fromCache);
    DataSetModel& model = w.window.dataModel();
    model.moveWindow(25000);
    EXPECT_EQ(model.data(model.index(10, 1)).toDouble(), 25010.0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.dialogs.errors.isEmpty()) << w.dialogs.errors.join("\n").toStdString();
}

// The import's progress is full only once the window shows the recording: the read and the
// index build stop short of it.
TEST(ShownRecording, ImportProgressFullOnlyWhenTheWindowIsReady) {
    TempDir dir;
    const QString path = QString::fromStdString(recording(dir.file("progress.h5"), 30000, 100));
    for (const bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "read on demand" : "held whole");
        Window w(onDemand, 1000);
        std::vector<std::pair<int, bool>> shown;  // value, and whether the window showed the rows
        ASSERT_TRUE(importing::waitFor(w.window, [&] {
            if (!w.window.openRecording(path)) return false;
            auto* bar = w.window.findChild<QProgressDialog*>()->findChild<QProgressBar*>();
            QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
                shown.emplace_back(value, w.view().model() && w.window.samples().view().model()->rowCount() > 0);
            });
            return true;
        }));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), std::make_pair(1000, true));
        for (const auto& [value, ready] : shown) EXPECT_TRUE(value < 1000 || ready) << value;
    }
}

}  // namespace
