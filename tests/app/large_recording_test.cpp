// A recording opened to be read on demand (indexed at import, as one too large to hold is)
// against the same recording read whole: the same tree, cells, copied text, exported file,
// cursor values and plotted picture.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "app/mainwindow.h"
#include "import/large_recording.h"
#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "plot/plot_cursor.h"
#include "plot/plot_pane.h"
#include "tests/fake_dialogs.h"
#include "tests/fixture_writer.h"
#include "tests/import/crashing_recordings.h"
#include "tests/import_wait.h"
#include "tests/reader_child.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

// Two channels sharing their stamps at 10 kS/s, a third on other stamps at 3 kS/s with a NaN, a
// pause of a minute and cold-junction readings: about 260,000 rows, hundreds per pixel column.
std::string recording(TempDir& dir) {
    const std::string path = dir.file("long.h5");
    Fixture f(path);
    std::vector<fixture::Block> fast, slow;
    for (std::uint32_t b = 0; b < 20; ++b) {
        std::vector<double> a(10000), c(3000);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(double(b * 10000 + i) / 900.0) * (1 + b % 3);
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = double((b * 3000 + i) % 997) / 100.0;
        if (b == 4) c[10] = std::numeric_limits<double>::quiet_NaN();
        const std::uint32_t second = 100 + b + (b >= 12 ? 60 : 0);
        fast.push_back({TimeStamp::at(second, 0), a});
        slow.push_back({TimeStamp::at(second, 250000000), c});
    }
    f.channel("Card 1/ch1", 10000.0).samples("Card 1/ch1", SampleType::Float32, fast);
    f.channel("Card 1/ch2").samples("Card 1/ch2", SampleType::Float32, fast);
    f.channel("Card 2/ch1", 3000.0).samples("Card 2/ch1", SampleType::Float32, slow);
    f.coldJunction("Card 2/ch1", {{TimeStamp::at(101, 0), 21.5f}, {TimeStamp::at(170, 0), 22.5f}});
    f.attribute("Card 1", "Serial", std::string("SN 1"));
    f.close();
    return path;
}

struct Window {
    FakeDialogs::Shared dialogs;
    MainWindow window;
    explicit Window(bool onDemand, const std::string& cache = {}) {
        window.setDialogs(std::make_unique<FakeDialogs>(dialogs));
        window.setIndexCacheFolder(cache);
        if (onDemand) {
            window.setLargeRecordingBytes(0);
            window.dataModel().setWindowRows(100000);  // the view shows a window of the rows
        }
        window.resize(1200, 800);
        window.show();
    }
    QCustomPlot& plot() { return window.plot().customPlot(); }
    // The plot drawn without smoothing: each pixel is a line's or not.
    QImage picture() {
        plot().setNotAntialiasedElements(QCP::aeAll);
        plot().replot();
        return plot().toPixmap(plot().width(), plot().height()).toImage();
    }
};

// Pixels of a that b does not have in the same place, or within shift columns of it.
int differingPixels(const QImage& a, const QImage& b, int shift = 0) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            bool found = false;
            for (int dx = -shift; dx <= shift && !found; ++dx)
                found = x + dx >= 0 && x + dx < a.width() && a.pixel(x, y) == b.pixel(x + dx, y);
            n += !found;
        }
    return n;
}

class OnDemand : public ::testing::Test {
protected:
    void SetUp() override {
        path = QString::fromStdString(recording(dir));
        ASSERT_TRUE(importing::open(whole.window, path));
        ASSERT_TRUE(importing::open(paged.window, path));
        ASSERT_FALSE(whole.window.readsOnDemand());
        ASSERT_TRUE(paged.window.readsOnDemand());
    }
    TempDir dir;
    QString path;
    Window whole{false}, paged{true};
};

TEST_F(OnDemand, SameTreeAndCells) {
    EXPECT_EQ(paged.window.structurePane().groupLines(), whole.window.structurePane().groupLines());
    const DataSetModel& a = whole.window.dataModel();
    DataSetModel& b = paged.window.dataModel();
    ASSERT_EQ(b.columnCount(), a.columnCount());
    ASSERT_GT(a.rowCount(), 250000);
    ASSERT_TRUE(b.windowed());
    ASSERT_EQ(b.rowCount(), 100000);
    ASSERT_EQ(b.tableRows(), std::size_t(a.rowCount()));
    for (int c = 0; c < a.columnCount(); ++c) EXPECT_EQ(b.headerData(c, Qt::Horizontal), a.headerData(c, Qt::Horizontal));
    // The scroll bar beside the view spans every row; moving it moves the window.
    SampleView& view = paged.window.samples();
    ASSERT_TRUE(view.recordingBar() && view.recordingBar()->isVisible());
    EXPECT_EQ(view.recordingBar()->maximum(), a.rowCount() - 1);
    view.recordingBar()->setValue(200000);
    EXPECT_EQ(view.topTableRow(), 200000u);
    EXPECT_EQ(b.data(b.index(int(200000 - b.window().start), 0)), a.data(a.index(200000, 0)));
    view.scrollToTableRow(a.rowCount() - 1);
    EXPECT_EQ(b.window().start, std::size_t(a.rowCount()) - 100000);
    // Every cell, the window moved from the end to the start so that pages come and go.
    for (std::size_t start : {std::size_t(a.rowCount()) - 100000, std::size_t(90000), std::size_t(0)}) {
        b.moveWindow(start);
        ASSERT_EQ(b.window().start, start);
        for (int r = b.rowCount() - 1; r >= 0; --r)
        for (int c = 0; c < a.columnCount(); ++c) {
            const QVariant x = a.data(a.index(int(start) + r, c)), y = b.data(b.index(r, c));
            ASSERT_EQ(x.isValid(), y.isValid()) << r << "," << c;
            if (c > 0 && x.isValid() && std::isnan(x.toFloat())) {
                ASSERT_TRUE(std::isnan(y.toFloat()));
            } else {
                ASSERT_EQ(x, y) << r << "," << c;
            }
        }
    }
    EXPECT_TRUE(paged.dialogs.errors.isEmpty()) << paged.dialogs.errors.join("\n").toStdString();
}

TEST_F(OnDemand, SameCopiedTextAndExportedFiles) {
    for (Window* w : {&whole, &paged}) {
        QTableView& view = w->window.samples().view();
        view.selectionModel()->select(QItemSelection(view.model()->index(60000, 0), view.model()->index(90000, 2)),
                                      QItemSelectionModel::Select);
        view.selectionModel()->select(QItemSelection(view.model()->index(95000, 3), view.model()->index(95100, 3)),
                                      QItemSelectionModel::Select);
    }
    const auto copies = [&] {
        whole.window.copySelection();
        const QString copied = QApplication::clipboard()->text();
        QApplication::clipboard()->setText("");
        paged.window.copySelection();
        return std::make_pair(copied, QApplication::clipboard()->text());
    };
    auto [wholeText, pagedText] = copies();
    EXPECT_GT(wholeText.size(), 500000);
    EXPECT_TRUE(pagedText == wholeText);
    // The window moves and the selection with its rows; a whole column is the whole recording's.
    paged.window.samples().scrollToTableRow(95050);
    EXPECT_GT(paged.window.dataModel().window().start, 0u);
    std::tie(wholeText, pagedText) = copies();
    EXPECT_TRUE(pagedText == wholeText);
    for (Window* w : {&whole, &paged}) {
        w->window.samples().view().selectionModel()->clearSelection();
        w->window.samples().view().selectColumn(3);
    }
    std::tie(wholeText, pagedText) = copies();
    EXPECT_EQ(wholeText.count('\n'), whole.window.dataModel().rowCount() + 1);
    EXPECT_TRUE(pagedText == wholeText);

    // Every row is in both: more than a byte a value as CSV; Parquet compresses the slow sines and
    // the regular stamps to less.
    for (const auto& [suffix, least] : {std::pair<const char*, int>{".csv", 1000000}, {".parquet", 400000}}) {
        const QString a = QString::fromStdString(dir.file(std::string("whole") + suffix));
        const QString b = QString::fromStdString(dir.file(std::string("paged") + suffix));
        whole.dialogs.answers.push_back(a);
        paged.dialogs.answers.push_back(b);
        whole.window.action(MainWindow::Command::ExportData).trigger();
        paged.window.action(MainWindow::Command::ExportData).trigger();
        QFile x(a), y(b);
        ASSERT_TRUE(x.open(QIODevice::ReadOnly) && y.open(QIODevice::ReadOnly)) << suffix;
        const QByteArray bytes = x.readAll();
        EXPECT_GT(bytes.size(), least) << suffix;
        EXPECT_TRUE(bytes == y.readAll()) << suffix;
    }
    EXPECT_TRUE(paged.dialogs.errors.isEmpty()) << paged.dialogs.errors.join("\n").toStdString();
}

TEST_F(OnDemand, SamePictureFewPointsAndExactCursorValues) {
    for (int selected : {0, 1, 2}) {
        SCOPED_TRACE(selected);
        for (Window* w : {&whole, &paged}) {
            QTableView& view = w->window.samples().view();
            view.selectionModel()->clearSelection();
            if (selected == 1)
                view.selectionModel()->select(QItemSelection(view.model()->index(5000, 1), view.model()->index(95000, 3)),
                                              QItemSelectionModel::Select);
            if (selected == 2) view.selectColumn(3);  // the whole column
            w->window.plotChannels(selected > 0);
        }
        ASSERT_EQ(paged.plot().graphCount(), whole.plot().graphCount());
        ASSERT_EQ(paged.plot().size(), whole.plot().size());
        EXPECT_EQ(paged.plot().xAxis->range(), whole.plot().xAxis->range());
        EXPECT_EQ(paged.plot().yAxis->range(), whole.plot().yAxis->range());
        // Both read through a row source and draw from its pyramid: a few points per pixel column,
        // the same for the table held whole as for the one read on demand, and the same picture.
        const QImage a = whole.picture(), b = paged.picture();
        const int width = paged.plot().axisRect()->width();
        for (int g = 0; g < paged.plot().graphCount(); ++g) {
            EXPECT_LT(paged.plot().graph(g)->dataCount(), 12 * width);
            EXPECT_EQ(whole.plot().graph(g)->dataCount(), paged.plot().graph(g)->dataCount());
        }
        EXPECT_EQ(differingPixels(a, b), 0);

        // A quarter of the time: the same bounds.
        const QCPRange full = whole.plot().xAxis->range();
        for (Window* w : {&whole, &paged})
            w->plot().xAxis->setRange(full.lower + full.size() * 0.3, full.lower + full.size() * 0.55);
        const QImage c = whole.picture(), d = paged.picture();
        EXPECT_EQ(differingPixels(c, d), 0);
        for (Window* w : {&whole, &paged}) w->plot().xAxis->setRange(full);

        // A deep zoom draws every value: the same picture.
        const double start = whole.plot().xAxis->range().lower;
        for (Window* w : {&whole, &paged}) w->plot().xAxis->setRange(start + 3.0, start + 3.05);
        EXPECT_EQ(differingPixels(whole.picture(), paged.picture()), 0);

        // The readout reads the values themselves, wherever the cursor is.
        for (Window* w : {&whole, &paged}) w->window.plot().tools().cursor().setEnabled(true);
        const QCPRange range = whole.plot().xAxis->range();
        for (double f : {0.0, 0.3, 0.77, 1.0}) {
            const double key = range.lower + f * range.size();
            whole.window.plot().tools().cursor().follow(key);
            paged.window.plot().tools().cursor().follow(key);
            EXPECT_EQ(paged.window.plot().tools().cursor().rows(), whole.window.plot().tools().cursor().rows()) << f;
        }
        for (Window* w : {&whole, &paged}) w->window.plot().tools().cursor().setEnabled(false);
    }
}

// A second open of the unchanged file takes the index from the cache folder: the same cells and
// picture; a changed file, or a cache file that is cut short, is indexed again.
TEST_F(OnDemand, SecondOpenFromTheCache) {
    const std::string cache = dir.file("cache");
    const auto cachedOpen = [&](Window& w) {
        EXPECT_TRUE(importing::open(w.window, path));
        const LargeRecording* large = w.window.largeRecording();
        return large && large->fromCache;
    };
    {
        Window first(true, cache);
        EXPECT_FALSE(cachedOpen(first));
    }  // the cache is written by the time the recording is closed
    Window second(true, cache);
    EXPECT_TRUE(cachedOpen(second));
    const DataSetModel& a = whole.window.dataModel();
    DataSetModel& b = second.window.dataModel();
    ASSERT_EQ(b.tableRows(), std::size_t(a.rowCount()));
    EXPECT_EQ(second.window.structurePane().groupLines(), whole.window.structurePane().groupLines());
    b.moveWindow(123456);
    for (int r = 0; r < b.rowCount(); r += 97)
        for (int c = 0; c < a.columnCount(); ++c) {
            const QVariant x = a.data(a.index(123456 + r, c)), y = b.data(b.index(r, c));
            ASSERT_TRUE(x == y || (x.isValid() && y.isValid() && std::isnan(x.toFloat()) && std::isnan(y.toFloat())))
                << r << "," << c;
        }
    whole.window.plotChannels(false);
    second.window.plotChannels(false);
    const QImage a1 = whole.picture(), b1 = second.picture();
    EXPECT_LT(differingPixels(a1, b1, 1), a1.width() * a1.height() / 100);
    // The summaries are the first open's.
    ASSERT_EQ(second.window.largeRecording()->contents.channelSummaries.size(),
              paged.window.largeRecording()->contents.channelSummaries.size());
    for (std::size_t i = 0; i < paged.window.largeRecording()->contents.channelSummaries.size(); ++i)
        EXPECT_EQ(second.window.largeRecording()->contents.channelSummaries[i].samples,
                  paged.window.largeRecording()->contents.channelSummaries[i].samples);

    // Touched: indexed again. Cut short: passed over.
    ASSERT_EQ(std::system(("touch -d '2020-01-01' '" + path.toStdString() + "'").c_str()), 0);
    {
        Window third(true, cache);
        EXPECT_FALSE(cachedOpen(third));
    }
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) / 2);
    Window fourth(true, cache);
    EXPECT_FALSE(cachedOpen(fourth));
    EXPECT_TRUE(fourth.dialogs.errors.isEmpty()) << fourth.dialogs.errors.join("\n").toStdString();
}

// A recording that cannot be read, or crashes the library, fails as it does when read whole, and
// the window keeps the recording it shows; a reader that dies while the recording is viewed is
// reported once, the cells it can no longer give are empty, and the window goes on.
TEST_F(OnDemand, FailuresKeepTheWindow) {
    const std::string bad = dir.file("bad.h5");
    {
        Fixture f(bad);
        f.channel("G/a", 0.0).samples("G/a", SampleType::Float32, {{TimeStamp::at(1, 0), {1}}});
    }
    std::vector<std::string> files{bad};
    for (const fixture::CrashingRecording& crashing : fixture::crashingRecordings()) {
        files.push_back(dir.file(crashing.name + ".h5"));
        crashing.write(files.back());
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        paged.dialogs.errors.clear();
        EXPECT_FALSE(importing::open(paged.window, QString::fromStdString(file)));
        ASSERT_EQ(paged.dialogs.errors.size(), 1);
        EXPECT_TRUE(paged.dialogs.errors[0].contains(QString::fromStdString(file))) << paged.dialogs.errors[0].toStdString();
        EXPECT_EQ(paged.window.filePath(), path);
        EXPECT_TRUE(paged.window.readsOnDemand());
    }
    DataSetModel& model = paged.window.dataModel();
    EXPECT_EQ(model.data(model.index(5, 0)), whole.window.dataModel().data(whole.window.dataModel().index(5, 0)));

    // The reader goes: what is cached still shows, the rest is empty, and the user is told once.
    // (Drawn at hundreds of rows per pixel column, the plot reads the pages whose buckets of the
    // lowest level it needs: here all of them, so it is drawn after the reader has gone.)
    paged.dialogs.errors.clear();
    ASSERT_GE(readers::killAll(), 1);  // the recording's reader, and the spare one started ahead
    model.moveWindow(150000);
    EXPECT_FALSE(model.data(model.index(100, 1)).isValid());
    EXPECT_FALSE(model.data(model.index(200, 1)).isValid());
    paged.window.findChild<QAction*>("actionPlot_All")->trigger();
    QCustomPlot& plot = paged.plot();
    plot.xAxis->setRange(plot.xAxis->range().lower + 2, plot.xAxis->range().lower + 2.01);
    plot.replot();
    QCoreApplication::processEvents();
    ASSERT_GE(paged.dialogs.errors.size(), 1);
    for (const QString& error : paged.dialogs.errors)
        EXPECT_TRUE(error.contains("open it again") || error.contains("open the recording again")) << error.toStdString();
    EXPECT_LE(paged.dialogs.errors.size(), 2);  // the table once, the plot once
    // Another recording opens as usual.
    EXPECT_TRUE(importing::open(paged.window, path));
    EXPECT_TRUE(model.data(model.index(100, 1)).isValid());
}

}  // namespace
