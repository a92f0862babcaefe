// Pictures of the analysis window for a person to look at, as a new user gets there: the demo
// opened, Plot, Analysis Window..., A Panel per Unit, the cursors placed with the statistics
// between them, a zoom, a derived channel and its dialog, a digital channel bit by bit and the
// panels exported as SVG. Not a test.
//   analysis_screenshots RECORDING.h5 OUT_DIRECTORY [WIDTHxHEIGHT]
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <cstdio>

#include "analysis/analysis_window.h"
#include "analysis/derived_channel_dialog.h"
#include "plot/plot_cursor.h"
#include "plot/plot_navigation.h"
#include "plot/plot_tools.h"
#include "tests/import_wait.h"

namespace {

void save(QWidget& w, const QString& dir, const char* name) {
    QTest::qWait(200);
    QApplication::processEvents();
    const QString file = QDir(dir).filePath(name);
    if (!w.grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    std::printf("%s\n", qPrintable(file));
}

void share(const char* what, const QWidget& part, const QWidget& window) {
    std::printf("%s: %dx%d of the window's %dx%d: %.0f %% of its width, %.0f %% of its height\n", what,
                part.width(), part.height(), window.width(), window.height(), 100.0 * part.width() / window.width(),
                100.0 * part.height() / window.height());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: analysis_screenshots RECORDING.h5 OUT_DIRECTORY [WIDTHxHEIGHT]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    QSize size = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (argc > 3) {
        const QStringList wh = QString(argv[3]).split('x');
        size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
    }
    MainWindow main;
    main.resize(size);
    main.show();
    if (!importing::open(main, QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "could not open %s\n", argv[1]);
        return 1;
    }
    save(main, out, "0-main-window.png");
    // Action 1: Plot, Analysis Window...
    main.analysisAction().trigger();
    AnalysisWindow& w = *main.analysisWindow();
    w.move(0, 0);
    w.resize(size);
    save(w, out, "1-analysis-window.png");
    // Action 2: A Panel per Unit.
    w.findChild<QAction*>("actionPanel_per_Unit")->trigger();
    save(w, out, "2-panel-per-unit.png");
    share("plot area", w.plot(), w);
    // The cursors: a click places A, the mouse is B.
    const QCPRange r = w.plot().xAxis->range();
    w.tools().cursor().click(r.lower + r.size() * 0.3);
    w.tools().cursor().follow(r.lower + r.size() * 0.62);
    save(w, out, "3-cursors.png");
    // A filtered list, three channels in a panel of their own, zoomed in.
    w.filterBox().setText("*ch1*");
    const int p = w.addPanel("Card channels 1");
    w.addChannels(p, {});
    QStringList names;
    for (int i = 0; i < w.filterModel().rowCount() && names.size() < 3; ++i)
        names << w.filterModel().index(i, 0).data().toString();
    w.addChannels(p, names);
    w.plot().xAxis->setRange(r.lower + r.size() * 0.4, r.lower + r.size() * 0.4 + r.size() / 2000);
    w.plot().replot();
    w.tools().cursor().reset();
    w.tools().cursor().follow(r.lower + r.size() * 0.4 + r.size() / 4000);
    save(w, out, "4-zoomed.png");
    share("plot area with four panels", w.plot(), w);
    w.tools().setTimeAxisMode(TimeAxisMode::DateAndTime);
    save(w, out, "5-utc.png");
    // New Derived Channel: a half-typed expression, then one that is whole, shown in a panel.
    w.tools().setTimeAxisMode(TimeAxisMode::AbsoluteSeconds);
    QStringList analog;
    for (const AnalysisChannel& c : w.channelModel().channels())
        if (c.kind == ChannelKind::Analog && analog.size() < 2) analog << c.name;
    const auto quoted = [](const QString& name) { return '"' + name + '"'; };
    {
        QStringList all;
        for (const AnalysisChannel& c : w.channelModel().channels()) all << c.name;
        DerivedChannelDialog dialog(all, &w);
        dialog.show();
        QTest::keyClicks(&dialog.nameEdit(), "power");
        QTest::keyClicks(&dialog.expressionEdit(), quoted(analog.value(0)) + " * (" + quoted(analog.value(1)) + " - ");
        QTest::keyClicks(&dialog.unitEdit(), "W");
        save(dialog, out, "6-derived-dialog-error.png");
    }
    // On a recording read on demand, the channel as far as its pass has come, some seconds in,
    // over the whole recording.
    w.navigation().fitAction().trigger();
    int shows = 0;
    w.onDerivedPreview([&](const QCPGraph&) {
        if (++shows != 24) return;
        w.plot().replot();
        save(w, out, "6b-derived-while-made.png");
    });
    QElapsedTimer made;
    made.start();
    w.addDerivedChannel("power", quoted(analog.value(0)) + " * " + quoted(analog.value(1)), "W");
    std::printf("derived channel made in %.2f s; its index %.1f MB\n", double(made.elapsed()) / 1000,
                double(w.source().computed(0).index().memoryBytes()) / 1e6);
    const int d = w.addPanel("Derived");
    w.addChannels(d, {"power", analog.value(0)});
    w.navigation().fitAction().trigger();
    const QCPRange all = w.plot().xAxis->range();
    w.tools().cursor().click(all.lower + all.size() * 0.25);
    w.tools().cursor().follow(all.lower + all.size() * 0.7);
    // The statistics table at its last rows, the derived panel's.
    QTest::qWait(600);
    QTableWidget* statistics = w.statisticsDock().findChild<QTableWidget*>();
    if (statistics) statistics->scrollToBottom();
    save(w, out, "7-derived-and-statistics.png");
    share("plot area with a derived panel", w.plot(), w);
    // Edited: in milliwatts, under another name; its traces follow.
    w.editDerivedChannel("power", "power_mW", "1000 * " + quoted(analog.value(0)) + " * " + quoted(analog.value(1)),
                         "mW");
    QTest::qWait(600);
    if (statistics) statistics->scrollToBottom();
    save(w, out, "8-derived-edited.png");
    // A digital channel one bit per lane, in place of the derived panel.
    QString digital;
    for (const AnalysisChannel& c : w.channelModel().channels())
        if (c.kind == ChannelKind::Digital && digital.isEmpty()) digital = c.name;
    if (!digital.isEmpty()) {
        // The word as steps over its bits, one per lane.
        while (w.panelCount() > 1) w.removePanel(w.panelCount() - 1);
        while (!w.panel(0).traces.empty()) w.removeTrace(0, 0);
        w.renamePanel(0, "Digital word");
        w.addChannels(0, {digital});
        const int b = w.addPanel("Bits");
        w.addChannels(b, {digital});
        w.setPanelBits(b, true);
        w.plot().xAxis->setRange(all.lower + all.size() * 0.4, all.lower + all.size() * 0.4 + all.size() / 20);
        w.plot().replot();
        save(w, out, "9-bit-lanes.png");
        w.exportImage(QDir(out).filePath("10-export.svg"), QSize(1280, 720));
    }
    return 0;
}
