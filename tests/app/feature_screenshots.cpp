// Writes a PNG of each reading aid on the offscreen platform, for a person to look at: the time
// axes, the cursor readout with two cursors, the channel summary and the copied table text.
// Usage: feature_screenshots OUTPUT_DIRECTORY
#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <cstdio>

#include "app/mainwindow.h"
#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "plot/plot_navigation.h"
#include "plot/plot_pane.h"
#include "plot/plot_tools.h"
#include "tests/import_wait.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TimeStamp;

// Two cards at 10 MS/s with a missing block on one channel, from 2026-01-01 00:00:00 UTC.
std::string writeRecording(const fixture::TempDir& dir) {
    const std::string path = dir.file("demo.h5");
    Fixture f(path);
    for (int card = 1; card <= 2; ++card) {
        const std::string ch = "Card " + std::to_string(card) + "/ch1";
        std::vector<fixture::Block> blocks;
        for (int b = 0; b < 8; ++b) {
            // Each block holds 25 samples, 2.5 µs at 10 MS/s, so leaving out block 3 gives card 2
            // a gap from 7.5 to 10 µs.
            if (card == 2 && b == 3) continue;
            std::vector<double> samples;
            // The index b * 25 + i counts on across blocks, so the wave has no jump at a block's
            // edge. Scale and offset are both the card number: card 1 stays within 0 to 2, card 2
            // within 0 to 4.
            for (int i = 0; i < 25; ++i) samples.push_back(card * std::sin(0.05 * (b * 25 + i)) + card);
            // One sample advances the time by 100000, which is 100 ns in picoseconds and has to
            // agree with the rate of 1e7 given below. Block 2 starts at 2 * 25 * 100000 = 5000000,
            // or 5 µs.
            blocks.push_back({TimeStamp::at(1767225600, std::uint64_t(b) * 25 * 100000), samples});
        }
        f.channel(ch, 1e7).attribute(ch, "Units", std::string("V")).samples(ch, SampleType::Float32, blocks);
        if (card == 1) f.coldJunction(ch, {{TimeStamp::at(1767225600, 0), 21.5f}});
    }
    // Closed before the path is returned, so the import opens a finished file.
    f.close();
    return path;
}

// Runs pending events first, so layout changes and repaints from the preceding step are in the
// picture. A failed write is reported on stderr and does not stop the run.
void save(QWidget& w, const QString& dir, const char* name) {
    QApplication::processEvents();
    const QString file = QDir(dir).filePath(name);
    if (!w.grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    std::printf("%s\n", qPrintable(file));
}

// Sends a mouse event at an x-axis key, halfway up the axis rectangle. The key is turned into a
// pixel with the axis range of the moment, so the range must be set beforehand. As with a real
// mouse, a move names no button, and the left button counts as held during the press but no longer
// at the release.
void mouse(QCustomPlot& plot, QEvent::Type type, double key) {
    const QPoint at(int(plot.xAxis->coordToPixel(key)), plot.axisRect()->center().y());
    QMouseEvent e(type, at, plot.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &e);
}

}  // namespace

// The pictures are taken in sequence from one window, each starting from the state the previous
// step left. Stacking, the hidden graph and the cursors are therefore switched back after their
// picture. A failed import or an unknown group ends the run with 1.
int main(int argc, char** argv) {
    // QApplication picks its platform when constructed, so the variable is set before it. A value
    // already in the environment wins, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    fixture::TempDir dir;
    MainWindow window;
    window.resize(1200, 700);
    window.show();
    if (!importing::import(window, QString::fromStdString(writeRecording(dir)))) return 1;
    QCustomPlot& plot = window.plot().customPlot();
    PlotTools& tools = window.plot().tools();

    window.plotChannels(false);
    window.plot().splitter().setSizes({420, 200});
    plot.replot();
    save(window, out, "axis-absolute.png");
    window.plot().stackAction().trigger();
    save(window, out, "stacked-by-kind.png");
    window.plot().stackAction().trigger();
    tools.modeAction(TimeAxisMode::RelativeToStart).trigger();
    save(window, out, "axis-relative.png");
    tools.modeAction(TimeAxisMode::DateAndTime).trigger();
    save(window, out, "axis-date.png");
    // Four samples at 10 MS/s: ticks 100 ns apart.
    plot.xAxis->setRange(plot.xAxis->range().lower + 4e-6, plot.xAxis->range().lower + 4.4e-6);
    plot.replot();
    save(window, out, "axis-date-zoomed.png");
    // Leaves the 0.4 µs range again, so the box zoom below starts from all the data.
    plot.rescaleAxes();
    plot.replot();

    // A box zoom with Shift held, then fit all again.
    {
        const QRect inner = plot.axisRect()->rect();
        // The box runs from a fifth before the centre to an eighth past it, so it covers 0.2 +
        // 0.125 = 32.5 % of the width and of the height, off centre.
        const QPoint from = inner.center() - QPoint(inner.width() / 5, inner.height() / 5);
        const QPoint to = inner.center() + QPoint(inner.width() / 8, inner.height() / 8);
        QTest::mousePress(&plot, Qt::LeftButton, Qt::ShiftModifier, from);
        QTest::mouseMove(&plot, to);
        // QTest::mouseMove takes neither buttons nor modifiers, so this event repeats the move
        // with the left button and Shift held, as in a real drag.
        QMouseEvent move(QEvent::MouseMove, to, plot.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(&plot, &move);
        QTest::mouseRelease(&plot, Qt::LeftButton, Qt::ShiftModifier, to);
        save(window, out, "box-zoomed.png");
        window.plotNavigation().fitAll();
        // The second graph hidden by a click on its legend entry.
        window.plotNavigation().toggleGraph(*plot.graph(1));
        save(window, out, "legend-hidden.png");
        window.plotNavigation().toggleGraph(*plot.graph(1));
    }

    tools.cursorAction().trigger();
    const QCPRange keys = plot.xAxis->range();
    // Press and release at the same key make a click, which places one cursor at 20 % of the
    // range. The move without a button then takes the other to 45 %, a quarter of the range away.
    mouse(plot, QEvent::MouseButtonPress, keys.lower + keys.size() * 0.2);
    mouse(plot, QEvent::MouseButtonRelease, keys.lower + keys.size() * 0.2);
    mouse(plot, QEvent::MouseMove, keys.lower + keys.size() * 0.45);
    save(window, out, "cursor-readout.png");
    tools.cursorAction().trigger();

    if (!window.structurePane().selectGroup("/Card 2/ch1")) return 1;
    save(window, out, "channel-summary.png");

    QTableView& view = window.samples().view();
    view.selectionModel()->select(QItemSelection(view.model()->index(20, 0), view.model()->index(27, 2)),
                                  QItemSelectionModel::Select);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    // The clipboard text drawn as a plain page, to see its columns.
    const QString text = QApplication::clipboard()->text();
    // 18 pixels per line plus 40 for the margins; the number of line breaks plus one is the number
    // of parts split returns. Nine lines give 202 pixels, with baselines from 24 to 168.
    QImage page(760, 40 + 18 * (text.count('\n') + 1), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setFont(QFont("monospace", 10));
    int y = 24;
    for (const QString& line : text.split('\n')) {
        painter.drawText(12, y, QString(line).replace('\t', " | "));
        y += 18;
    }
    // Ended before saving, so the page is no longer being painted on when it is written.
    painter.end();
    page.save(QDir(out).filePath("copied-text.png"));
    std::printf("%s\n", qPrintable(QDir(out).filePath("copied-text.png")));
    save(window, out, "copy-selection.png");
    // Scrolled sideways: the Time column stays.
    view.setColumnWidth(1, 900);
    // The widened column makes the table wider than its viewport; without that the maximum could
    // be zero and nothing would scroll.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    save(window, out, "table-scrolled.png");
    return 0;
}
