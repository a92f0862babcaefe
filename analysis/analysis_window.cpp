/*
 * Shows a recording's channels in stacked panels over one shared time axis. The traces in panels_
 * are the master copy: a change to their structure goes through rebuild, which discards graphs,
 * axes and legends and makes them anew, and each replot then fills the graphs through
 * refreshPoints. Fetched points are kept in points_ by column, so sourceChanged and keysChanged
 * empty it when columns or keys change meaning. Cursor moves refill the legends, which start the
 * timer behind the statistics table. Zoom history, layouts, image export and derived channels all
 * work on this same state.
 */
#include "analysis/analysis_window.h"

#include <qcustomplot.h>

#include <QAction>
#include <QBuffer>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QJsonObject>
#include <QProgressDialog>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "common/user_dialogs.h"
#include "analysis/derived_channel_dialog.h"
#include "derive/derived_column.h"
#include "export/save_file.h"
#include "import/open_recording.h"
#include "plot/plot_cursor.h"
#include "plot/plot_navigation.h"
#include "plot/plot_points.h"
#include "plot/plot_tools.h"

namespace {

const char* const traceMimeType = "application/x-orvik-trace";
const char* const recentKey = "analysis/recentLayouts";
constexpr int recentCount = 8;
constexpr int penWidth = 2;

// Gives the graph the points; keys in increasing order are taken as they are, others sorted.
void setPoints(QCPGraph& graph, const std::vector<LodPoint>& points) {
    // One step back in the keys is enough to clear sorted, while equal neighbours keep it. The
    // flag spares QCPGraph's container a sort of its own when the keys are already in order.
    QVector<QCPGraphData> data(int(points.size()));
    bool sorted = true;
    for (std::size_t i = 0; i < points.size(); ++i) {
        data[int(i)] = QCPGraphData(points[i].key, points[i].value);
        if (i > 0 && points[i].key < points[i - 1].key) sorted = false;
    }
    graph.data()->set(data, sorted);
}

// What a graph was last given from a channel's points over every key (its width of pixel columns,
// negative for the finer ones), so that a pan within them sets nothing.
const char* const heldPoints = "heldPoints";
// Shared by all windows, and atomic because refreshPoints draws numbers from it on several threads
// at once. No number is given out twice, so the mark left on a graph cannot match a later stretch
// by chance.
std::atomic<qint64> stretchSerial{0};

// A digital channel's bits: as many as its largest word needs (at least one, at most 32), from
// the top of the recording's min/max pyramid.
int wordBits(const RowSource& source, std::size_t c) {
    // A largest word of 5 passes the tests against 2 and 4 and stops at 8, which gives 3 bits. A
    // largest word of 4 gives 3 as well, since equality counts. Buckets without a number are
    // skipped, and a channel holding nothing above 1 ends with one bit.
    const RecordingIndex& index = source.index();
    if (index.levels() == 0 || c >= source.channelCount()) return 1;
    const std::size_t top = index.levels() - 1;
    double largest = 0;
    for (std::size_t b = 0; b < index.bucketCount(top); ++b)
        if (index.flags(top, c, b) & RecordingIndex::HasNumber) largest = std::max(largest, double(index.bucket(top, c, b).max));
    int bits = 1;
    while (bits < 32 && largest >= std::ldexp(1.0, bits)) ++bits;
    return bits;
}

// Lane k of a word's bits: low at k + laneLow, high at k + laneHigh.
constexpr double laneLow = 0.15, laneHigh = 0.85;

std::vector<LodPoint> lanePoints(const std::vector<LodPoint>& words, int bit) {
    std::vector<LodPoint> out(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double w = words[i].value;
        // For the word 5, bit 2 gives 5 >> 2 = 1, which is odd, so the lane stands at 2.85; bit 1
        // gives 2, which is even, so that lane stands at 1.15. The tests for finite and not
        // negative come before the cast, because converting a double outside the integer's range
        // is undefined.
        const bool set = std::isfinite(w) && w >= 0 && ((std::uint64_t(w) >> bit) & 1U);
        // A NaN stays NaN, so that a gap in the channel is a gap in each of its lanes. An infinite
        // or negative word draws the lane low.
        out[i] = {words[i].key, std::isnan(w) ? w : bit + (set ? laneHigh : laneLow)};
    }
    return out;
}

QString valueText(double v) {
    return QLocale().toString(v, 'g', 6);
}

// The legend of a panel: its channels' rows drag to another panel.
class LegendList : public QTreeWidget {
public:
    // The panel's number is fixed for the life of the list. That holds because rebuild makes new
    // lists whenever panels are added, removed or moved.
    LegendList(int panel, QWidget* parent) : QTreeWidget(parent), panel_(panel) {}

protected:
    QStringList mimeTypes() const override { return {traceMimeType}; }
    // The payload is the panel's number and the trace's, such as "1 3" for the fourth trace of the
    // second panel. The trace number is the one fillLegend stored under Qt::UserRole, and
    // dropChannels splits the pair again.
    QMimeData* mimeData(const QList<QTreeWidgetItem*> items) const override {
        if (items.isEmpty()) return nullptr;
        auto* mime = new QMimeData;
        mime->setData(traceMimeType,
                      QString("%1 %2").arg(panel_).arg(items.first()->data(0, Qt::UserRole).toInt()).toUtf8());
        return mime;
    }

private:
    int panel_;
};

// A graph with a two-pixel pen. Qt strokes a wide pen's polyline as an outline, which takes
// seconds for the thousands of points a dense graph has; the same line drawn twice with a
// one-pixel pen, the second time a pixel right and down, looks the same and costs what a thin line
// does. A dense line (a point or more a pixel column: the graph then gives each column's extremes)
// is a stroke up and down every column, several times over, pixel by pixel: it is drawn instead as
// one filled bar two pixels wide per column, from the lowest to the highest place the line passes
// there, which covers the same pixels at a fraction of the cost. Vector output (PDF, SVG) gets the
// wide pen itself.
class WideGraph : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        const QPen wide = painter->pen();
        // The shortcuts below hold for a wide pen on pixel output with at least 64 points and time
        // running across. Anything else is left to QCPGraph's own drawing.
        if (wide.widthF() <= 1 || painter->modes().testFlag(QCPPainter::pmVectorized) || lines.size() < 64 ||
            !keyAxis() || keyAxis()->orientation() != Qt::Horizontal) {
            QCPGraph::drawLinePlot(painter, lines);
            return;
        }
        const QRect area = keyAxis()->axisRect()->rect();
        // On an area 900 pixels wide, 900 points are drawn as bars and 899 as two thin lines. A
        // dashed pen does not take the bars, since a filled column cannot show its gaps.
        if (lines.size() >= area.width() && wide.style() == Qt::SolidLine) {
            drawBars(painter, lines, area, wide.color());
            return;
        }
        // Width 0 is Qt's cosmetic pen: one pixel wide at any scale of the painter.
        QPen thin = wide;
        thin.setWidth(0);
        painter->setPen(thin);
        QCPGraph::drawLinePlot(painter, lines);
        QVector<QPointF> moved = lines;
        for (QPointF& p : moved) p += QPointF(1, 1);
        QCPGraph::drawLinePlot(painter, moved);
        // The painter is the caller's, so it gets its wide pen back.
        painter->setPen(wide);
    }

private:
    // The pixel columns of area the polyline lines (in pixels, keys growing) passes through, each
    // as a bar from its lowest to its highest place there, two pixels wide and a pixel taller; a
    // point that is not a number breaks the line.
    static void drawBars(QCPPainter* painter, const QVector<QPointF>& lines, const QRect& area, const QColor& colour) {
        // One spare column on either side and two spare pixels above and below take what runs out
        // of the area. A far-off spike is thus cut just outside the visible part instead of giving
        // a bar of enormous height.
        const int left = area.left() - 1, n = area.width() + 2;
        const double top = area.top() - 2, bottom = area.bottom() + 2;
        // With lo at plus infinity and hi at minus infinity, a column that no line touches keeps
        // lo above hi, which is how the last loop knows to skip it.
        std::vector<double> lo(std::size_t(n), std::numeric_limits<double>::infinity());
        std::vector<double> hi(std::size_t(n), -std::numeric_limits<double>::infinity());
        const auto mark = [&](int c, double a, double b) {
            if (c < 0 || c >= n) return;
            lo[std::size_t(c)] = std::min({lo[std::size_t(c)], a, b});
            hi[std::size_t(c)] = std::max({hi[std::size_t(c)], a, b});
        };
        // The clamp comes before the cast, as a far-off x would not fit an int. Its bounds lie one
        // column outside the range, so the result runs from -1 to n, and mark ignores both of
        // these ends.
        const auto columnOf = [&](double x) { return int(std::floor(std::clamp(x, double(left - 1), double(left + n)))) - left; };
        bool joined = false;
        QPointF from;
        for (const QPointF& to : lines) {
            if (!std::isfinite(to.x()) || !std::isfinite(to.y())) {
                joined = false;
                continue;
            }
            const double y = std::clamp(to.y(), top, bottom);
            // A point with no predecessor, at the start or after a gap, marks its own place, so
            // that a lone value between two gaps still shows.
            if (!joined) {
                mark(columnOf(to.x()), y, y);
            } else {
                const double x0 = from.x(), x1 = to.x(), y0 = from.y();
                const int c0 = columnOf(std::min(x0, x1)), c1 = columnOf(std::max(x0, x1));
                // Within one column the bar covers the whole height between the two points. This
                // branch also takes the vertical line, for which the slope below would divide by
                // zero.
                if (c0 == c1 || x1 == x0) {
                    for (int c = c0; c <= c1; ++c) mark(c, y0, y);
                } else {
                    // The line's height where it enters and leaves each column it crosses.
                    const auto at = [&](double x) { return y0 + (y - y0) * (x - x0) / (x1 - x0); };
                    const double lower = std::min(x0, x1), upper = std::max(x0, x1);
                    // A line from (10.5, 100) to (12.5, 140) rises 20 a pixel: pixel column 10
                    // gets 100 to 110, column 11 gets 110 to 130 and column 12 gets 130 to 140.
                    // The loop bounds keep to the columns that exist, however long the line is.
                    for (int c = std::max(c0, 0); c <= std::min(c1, n - 1); ++c) {
                        const double a = std::max(lower, double(left + c)), b = std::min(upper, double(left + c + 1));
                        mark(c, at(a), at(b));
                    }
                }
            }
            // The clamped height is carried on, so that the next piece starts where this one
            // ended.
            from = QPointF(to.x(), y);
            joined = true;
        }
        QVector<QRect> bars;
        bars.reserve(n);
        for (int c = 0; c < n; ++c) {
            if (lo[std::size_t(c)] > hi[std::size_t(c)]) continue;
            const int y0 = int(std::floor(lo[std::size_t(c)])), y1 = int(std::floor(hi[std::size_t(c)]));
            // A column from 10.2 to 14.8 gives y0 = 10 and y1 = 14, hence a height of 6, rows 10
            // to 15. A level line gets a height of 2, the same as the pen's width. Neighbouring
            // bars overlap by one pixel, which leaves no seams.
            bars.append(QRect(left + c, y0, 2, y1 - y0 + 2));
        }
        // The bars lie on whole pixels, so smoothing would add nothing to them. The painter's own
        // setting is put back afterwards.
        const bool smooth = painter->antialiasing();
        painter->setAntialiasing(false);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawRects(bars);
        painter->setBrush(Qt::NoBrush);
        painter->setAntialiasing(smooth);
    }
};

}  // namespace

// The points of one channel over every key at twice and eight times the plot's width, and those
// of a stretch about the view (two views wide, two columns a pixel), which serve while the view
// stays within the stretch and is not zoomed in past them nor out to more than four times their
// spacing.
struct AnalysisWindow::Points {
    std::vector<LodPoint> whole, fine, near;
    // A width of -1 equals no real one, so the first refreshPoints that needs these points fetches
    // them.
    int wholeWidth = -1, fineWidth = -1;
    double nearLower = 0, nearUpper = 0, nearStep = 0;  // the stretch and its column width (keys)
    qint64 nearSerial = 0;                              // which stretch near holds

    // A stretch with nearStep 0.5 serves views of 0.5 to 2 keys a pixel that lie wholly inside it.
    // Below 0.5 its points would be too sparse, and above 2 there would be needlessly many. A
    // nearStep of 0 means that no stretch is held yet.
    bool nearServes(const QCPRange& range, double step) const {
        return nearStep > 0 && range.lower >= nearLower && range.upper <= nearUpper && nearStep <= step &&
               nearStep * 4 >= step;
    }
};

// The order of the steps matters: tools_ and navigation_ must exist before buildMenus takes their
// actions, and the timers and the first panel before keysChanged draws for the first time.
// dialogs_ refers to the caller's unique_ptr, which cannot be copied, so that pointer must outlive
// the window.
AnalysisWindow::AnalysisWindow(std::shared_ptr<const OpenRecording> recording,
                               const std::unique_ptr<UserDialogs>& dialogs, QWidget* parent)
    : QMainWindow(parent), recording_(std::move(recording)), dialogs_(dialogs) {
    source_ = recording_->rows;
    setObjectName("analysisWindow");
    // Closing the window deletes it, so it must be created with new, and pointers to it end with
    // the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Analysis - %1").arg(QFileInfo(recording_->path).fileName()));

    channels_ = new ChannelListModel(this);
    channels_->setChannels(recordingChannels(*recording_));
    filter_ = new ChannelFilterModel(this);
    filter_->setSourceModel(channels_);
    // spacing_ becomes the shortest time between samples of any channel: rates of 10 and 1000 a
    // second give the smaller of 0.1 and 0.001, so 0.001 s. Rates of zero or below say nothing and
    // are skipped. keyText takes its number of decimals from this.
    for (const ChannelSummary& s : recording_->contents.channelSummaries)
        if (s.sampleRate > 0) spacing_ = spacing_ > 0 ? std::min(spacing_, 1 / s.sampleRate) : 1 / s.sampleRate;

    // Left: the filter box over the channel list.
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("analysisSplit");
    auto* left = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 0, 4);
    leftLayout->setSpacing(4);
    filterBox_ = new QLineEdit(left);
    filterBox_->setObjectName("channelFilter");
    filterBox_->setPlaceholderText(tr("Filter channels (text or glob: 2!ch*)"));
    filterBox_->setClearButtonEnabled(true);
    filterBox_->setToolTip(tr("Narrows the list as you type; Enter adds the channels shown to the current panel"));
    channelView_ = new QTreeView(left);
    channelView_->setObjectName("channelList");
    channelView_->setModel(filter_);
    channelView_->setRootIsDecorated(false);
    channelView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    channelView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    channelView_->setDragEnabled(true);
    channelView_->setDragDropMode(QAbstractItemView::DragOnly);
    channelView_->setUniformRowHeights(true);
    channelView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    channelView_->header()->setStretchLastSection(false);
    channelView_->header()->setSectionResizeMode(ChannelListModel::Name, QHeaderView::Stretch);
    channelView_->header()->setSectionResizeMode(ChannelListModel::Kind, QHeaderView::ResizeToContents);
    channelView_->header()->setSectionResizeMode(ChannelListModel::Unit, QHeaderView::ResizeToContents);
    channelView_->setContextMenuPolicy(Qt::CustomContextMenu);
    leftLayout->addWidget(filterBox_);
    leftLayout->addWidget(channelView_);
    connect(filterBox_, &QLineEdit::textChanged, filter_, &ChannelFilterModel::setPattern);
    connect(channelView_, &QTreeView::doubleClicked, this, [this] { addSelectedChannels(); });
    channelView_->installEventFilter(this);
    filterBox_->installEventFilter(this);

    // Middle: the overview strip over the panels; right: the panels' legends.
    auto* middle = new QWidget(split);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);
    auto* plots = new QWidget(middle);
    auto* plotsLayout = new QVBoxLayout(plots);
    plotsLayout->setContentsMargins(0, 0, 0, 0);
    plotsLayout->setSpacing(0);
    overview_ = new QCustomPlot(plots);
    overview_->setObjectName("overview");
    overview_->setFixedHeight(44);
    overview_->setToolTip(tr("The whole recording: click or drag to move the view"));
    plot_ = new QCustomPlot(plots);
    plot_->setObjectName("analysisPlot");
    plot_->setAcceptDrops(true);
    // Graphs enter the plot's own legend only while exportImage draws. On screen the LegendList
    // widgets beside the panels take its place.
    plot_->setAutoAddPlottableToLegend(false);
    plot_->legend->setVisible(false);
    plot_->setContextMenuPolicy(Qt::CustomContextMenu);
    plotsLayout->addWidget(overview_);
    plotsLayout->addWidget(plot_, 1);
    legendColumn_ = new QWidget(middle);
    legendColumn_->setObjectName("legendColumn");
    legendColumn_->setMinimumWidth(150);
    middleLayout->addWidget(plots, 1);
    split->addWidget(left);
    split->addWidget(middle);
    split->setStretchFactor(1, 1);
    split->setSizes({190, 1100});
    setCentralWidget(split);
    // The legends sit in a column of their own, each beside its panel: a splitter sets its width.
    auto* legendSplit = new QSplitter(Qt::Horizontal, middle);
    legendSplit->addWidget(plots);
    legendSplit->addWidget(legendColumn_);
    legendSplit->setStretchFactor(0, 1);
    legendSplit->setSizes({900, 200});
    legendSplit->setChildrenCollapsible(false);
    middleLayout->addWidget(legendSplit);

    // The main plot's pieces: time axis modes and cursors, navigation, image.
    QMenu* plotMenuBar = menuBar()->addMenu(tr("&Plot"));
    plotMenuBar->setObjectName("analysisPlotMenu");
    tools_ = new PlotTools(*this, *plotMenuBar, *plot_, [this] { keysChanged(); });
    tools_->remember({});
    navigation_ = new PlotNavigation(*this, *plotMenuBar, *plot_);
    // The legends show the values at the cursors here, so the cursor's own readout is docked in a
    // scroll area that stays hidden.
    auto* hiddenReadout = new QScrollArea(this);
    hiddenReadout->hide();
    tools_->cursor().dockReadout(*hiddenReadout);
    connect(&tools_->cursor(), &PlotCursor::changed, this, &AnalysisWindow::updateLegends);
    connect(&navigation_->saveAction(), &QAction::triggered, this, [this] {
        guarded(tr("Export Image"), [this] {
            const QString path = dialogs_->getSaveFileName(this, tr("Export Image"), QString(),
                                                           tr("PNG image (*.png);;PDF document (*.pdf);;SVG drawing (*.svg)"));
            // An empty path means that the dialog was cancelled. imageSize_ is the choice from the
            // Image Size menu, where an empty size stands for the plot as shown.
            if (!path.isEmpty()) exportImage(path, imageSize_);
        });
    });
    navigation_->saveAction().setText(tr("Export Image..."));
    navigation_->saveAction().setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    navigation_->fitAction().setShortcut(QKeySequence(Qt::Key_Home));
    navigation_->fitAction().setShortcutContext(Qt::WidgetWithChildrenShortcut);

    // Each change of the time range starts this timer again, so a view enters the history once it
    // has stood still for 400 ms. A whole drag or a run of wheel steps thus leaves one entry.
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(400);
    connect(settle_, &QTimer::timeout, this, &AnalysisWindow::noteRange);

    // Under the panels: each shown channel's exact statistics between cursors A and B, a few rows
    // high so that the panels keep most of the window; taken once the cursors rest.
    statsDock_ = new QDockWidget(tr("Statistics"), this);
    statsDock_->setObjectName("analysisStatisticsDock");
    statsDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                            QDockWidget::DockWidgetFloatable);
    auto* statsBox = new QWidget(statsDock_);
    auto* statsLayout = new QVBoxLayout(statsBox);
    statsLayout->setContentsMargins(4, 2, 4, 2);
    statsLayout->setSpacing(2);
    statsNote_ = new QLabel(statsBox);
    statsNote_->setObjectName("analysisStatisticsNote");
    statsTable_ = new QTableWidget(statsBox);
    statsTable_->setObjectName("analysisStatistics");
    statsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statsTable_->setColumnCount(statisticsHeaders().size() + 1);
    statsTable_->setHorizontalHeaderLabels(QStringList{tr("Panel")} + statisticsHeaders());
    statsTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    statsTable_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    {
        QFont f = statsTable_->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        statsTable_->setFont(f);
    }
    statsLayout->addWidget(statsNote_);
    statsLayout->addWidget(statsTable_, 1);
    statsDock_->setWidget(statsBox);
    addDockWidget(Qt::BottomDockWidgetArea, statsDock_);
    // Each refill of a legend starts this timer again. The statistics read every value between the
    // cursors, so they wait until the cursors have rested for 80 ms and do not run on each mouse
    // move.
    statsRest_ = new QTimer(this);
    statsRest_->setSingleShot(true);
    statsRest_->setInterval(80);
    connect(statsRest_, &QTimer::timeout, this, &AnalysisWindow::refreshStatistics);
    connect(plot_->xAxis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this, [this] {
        // rebuild moves the axis as well, with rebuilding_ set. Those moves are not the user's and
        // must not count as a new view.
        if (!rebuilding_) settle_->start();
        // The rectangle in the strip is made by updateOverview, so there is none to move before
        // that has run. overviewTimer_ is created a few lines further down, before anything here
        // can reach it.
        if (overviewView_) {
            overviewView_->topLeft->setCoords(plot_->xAxis->range().lower, 1.05);
            overviewView_->bottomRight->setCoords(plot_->xAxis->range().upper, -0.05);
            overviewTimer_->start();
        }
    });
    overviewTimer_ = new QTimer(this);
    overviewTimer_->setSingleShot(true);
    // An interval of 0 fires when control returns to the event loop, so several changes made in
    // one go repaint the strip once.
    overviewTimer_->setInterval(0);
    connect(overviewTimer_, &QTimer::timeout, this, [this] {
        if (!overview_->size().isEmpty()) overview_->replot();
    });
    // Points are fetched in this one place: code that changes the range or the graphs needs only
    // to replot. The geometry of the panels is final after the replot, which is when the legends
    // and the strip take it over.
    connect(plot_, &QCustomPlot::beforeReplot, this, &AnalysisWindow::refreshPoints);
    connect(plot_, &QCustomPlot::afterReplot, this, &AnalysisWindow::placeLegends);
    connect(plot_, &QWidget::customContextMenuRequested, this, &AnalysisWindow::plotMenu);
    plot_->installEventFilter(this);
    overview_->installEventFilter(this);
    overview_->setInteractions({});

    buildMenus();

    // Keys: absolute seconds at first; the recording's first and last rows bound them.
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // panels_ must hold at least one panel whenever control returns to the user, since the menus
    // index it by current_ and dropChannels reads its last element. removePanel and applyLayout
    // keep to this by putting an empty panel in.
    panels_.push_back({tr("Panel 1"), {}, nullptr, {}, nullptr});
    keysChanged();
    tools_->cursorAction().setChecked(true);
    resize(1280, 760);
    resizeDocks({statsDock_}, {150}, Qt::Vertical);
    refreshStatistics();
}

// Defaulted here because destroying points_ needs the full definition of Points, which stands in
// this file.
AnalysisWindow::~AnalysisWindow() = default;

void AnalysisWindow::buildMenus() {
    QMenu* file = new QMenu(tr("&File"), this);
    menuBar()->insertMenu(menuBar()->actions().value(0), file);
    QAction* open = file->addAction(tr("&Open Layout..."));
    open->setObjectName("actionOpen_Layout");
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] {
        guarded(tr("Open Layout"), [this] {
            const QString path = dialogs_->getOpenFileName(this, tr("Open Layout"), QString(),
                                                           tr("Analysis layout (*.json);;All files (*)"));
            if (!path.isEmpty()) openLayout(path);
        });
    });
    QAction* save = file->addAction(tr("&Save Layout..."));
    save->setObjectName("actionSave_Layout");
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, [this] {
        guarded(tr("Save Layout"), [this] {
            QString path = dialogs_->getSaveFileName(this, tr("Save Layout"), QString(),
                                                     tr("Analysis layout (*.json)"));
            if (path.isEmpty()) return;
            // A name typed without a suffix gets .json, so that the filter of Open Layout finds it
            // again; any other suffix stays as typed.
            if (QFileInfo(path).suffix().isEmpty()) path += ".json";
            saveLayout(path);
        });
    });
    recentMenu_ = file->addMenu(tr("Recent Layouts"));
    recentMenu_->setObjectName("menuRecent_Layouts");
    // The list is read from the settings each time the menu opens, because another window may have
    // changed it. The call that follows sets whether the menu is enabled at the start.
    connect(recentMenu_, &QMenu::aboutToShow, this, &AnalysisWindow::fillRecentMenu);
    fillRecentMenu();
    file->addSeparator();
    file->addAction(&navigation_->saveAction());
    QMenu* sizes = file->addMenu(tr("Image Size"));
    auto* sizeGroup = new QActionGroup(this);
    const std::pair<const char*, QSize> choices[] = {
        {"As Shown", QSize()}, {"1280 x 720", QSize(1280, 720)}, {"1920 x 1080", QSize(1920, 1080)},
        {"3840 x 2160", QSize(3840, 2160)}};
    for (const auto& [text, size] : choices) {
        QAction* a = sizes->addAction(tr(text));
        a->setCheckable(true);
        // The empty size stands for the plot as shown and is the one checked at first.
        a->setChecked(size.isEmpty());
        sizeGroup->addAction(a);
        const QSize chosen = size;
        connect(a, &QAction::triggered, this, [this, chosen] { imageSize_ = chosen; });
    }
    file->addSeparator();
    QAction* close = file->addAction(tr("&Close"), this, &QWidget::close);
    close->setShortcut(QKeySequence::Close);

    QMenu* panelMenu = new QMenu(tr("P&anel"), this);
    menuBar()->insertMenu(menuBar()->actions().value(1), panelMenu);
    QAction* add = panelMenu->addAction(tr("&Add Panel"), this, [this] { setCurrentPanel(addPanel()); });
    add->setObjectName("actionAdd_Panel");
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QAction* byUnit = panelMenu->addAction(tr("A Panel per &Unit"), this, [this] { addPanelsByUnit(); });
    byUnit->setObjectName("actionPanel_per_Unit");
    byUnit->setToolTip(tr("The channels the list shows, one panel per unit"));
    byUnit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    QAction* remove = panelMenu->addAction(tr("&Remove Panel"), this, [this] { removePanel(current_); });
    remove->setObjectName("actionRemove_Panel");
    QAction* rename = panelMenu->addAction(tr("Re&name Panel..."), this, [this] {
        bool ok = false;
        const QString title = QInputDialog::getText(this, tr("Rename Panel"), tr("Name:"), QLineEdit::Normal,
                                                    panels_[std::size_t(current_)].title, &ok);
        if (ok) renamePanel(current_, title);
    });
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    panelMenu->addAction(tr("Move &Up"), this, [this] { movePanel(current_, current_ - 1); });
    panelMenu->addAction(tr("Move &Down"), this, [this] { movePanel(current_, current_ + 1); });
    panelMenu->addSeparator();
    newDerived_ = panelMenu->addAction(tr("New &Derived Channel..."), this, &AnalysisWindow::newDerivedChannel);
    newDerived_->setObjectName("actionNew_Derived_Channel");
    newDerived_->setToolTip(tr("A channel computed from others by an expression"));
    newDerived_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));

    // File and Panel have been inserted before it, which makes Plot the third menu. Another menu
    // inserted ahead of it would need this index changed.
    QMenu* plotMenu = menuBar()->actions().value(2)->menu();
    plotMenu->addSeparator();
    back_ = plotMenu->addAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("&Back"), this, &AnalysisWindow::back);
    back_->setObjectName("actionBack");
    back_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    back_->setToolTip(tr("The previous view (Alt+Left)"));
    forward_ = plotMenu->addAction(style()->standardIcon(QStyle::SP_ArrowForward), tr("&Forward"), this,
                                   &AnalysisWindow::forward);
    forward_->setObjectName("actionForward");
    forward_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    forward_->setToolTip(tr("The next view (Alt+Right)"));
    autoscale_ = plotMenu->addAction(tr("&Autoscale Values"));
    autoscale_->setObjectName("actionAutoscale");
    autoscale_->setCheckable(true);
    autoscale_->setChecked(true);
    autoscale_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    autoscale_->setToolTip(tr("Fit each value axis to what is visible, following pans and zooms (Ctrl+Y)"));
    // Switching it on replots, and refreshPoints then fits the axes at once. Switching it off
    // leaves the axes as they stand.
    connect(autoscale_, &QAction::toggled, this, [this](bool on) {
        if (on) replot();
    });
    back_->setEnabled(false);
    forward_->setEnabled(false);
    // The dock's own toggle action follows the dock when it is closed by its title bar, so the
    // check mark stays right.
    QAction* statistics = statsDock_->toggleViewAction();
    statistics->setObjectName("actionStatistics");
    statistics->setText(tr("&Statistics A to B"));
    statistics->setToolTip(tr("Each shown channel's statistics between cursors A and B"));
    plotMenu->addAction(statistics);

    QToolBar* bar = addToolBar(tr("Analysis"));
    bar->setObjectName("analysisToolBar");
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    bar->addAction(back_);
    bar->addAction(forward_);
    QAction* fit = &navigation_->fitAction();
    fit->setIcon(style()->standardIcon(QStyle::SP_DesktopIcon));
    bar->addAction(fit);
    bar->addAction(autoscale_);
    bar->addSeparator();
    bar->addAction(add);
    bar->addAction(byUnit);
    bar->addAction(remove);
    bar->addAction(newDerived_);
    bar->addSeparator();
    bar->addAction(open);
    bar->addAction(save);
    bar->addAction(&navigation_->saveAction());
    QMenu* timeMenu = &tools_->timeAxisMenu();
    bar->addSeparator();
    bar->addAction(timeMenu->menuAction());
    // This comes after the actions have been given their texts and shortcuts. QAction returns its
    // text without the mnemonic as the tooltip when none was set; such an action gets its shortcut
    // added, as in "Add Panel (Ctrl+N)", while a tooltip written by hand is left alone.
    for (QAction* a : findChildren<QAction*>())
        if (!a->shortcut().isEmpty() && a->toolTip() == a->text().remove('&'))
            a->setToolTip(QString("%1 (%2)").arg(a->text().remove('&'), a->shortcut().toString(QKeySequence::NativeText)));

    connect(channelView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        menu.addAction(tr("Add to Current Panel"), this, [this] { addSelectedChannels(); });
        menu.addAction(tr("Add to New Panel"), this, [this] {
            setCurrentPanel(addPanel());
            addSelectedChannels();
        });
        // A derived channel under the mouse can be edited or taken away.
        const QModelIndex under = channelView_->indexAt(at);
        // The click may land on any column, so the name is read from the Name column of the same
        // row. The index belongs to the filter, not to channels_, which is why the entry is looked
        // up by name.
        const QString name = under.isValid() ? filter_->index(under.row(), ChannelListModel::Name).data().toString() : QString();
        const AnalysisChannel* channel = name.isEmpty() ? nullptr : channels_->find(name);
        if (channel && isDerived(*channel)) {
            menu.addSeparator();
            // The actions carry the name and not the pointer, which is good only until the list
            // changes.
            menu.addAction(tr("Edit Derived Channel..."), this, [this, name] { editDerivedChannelAsked(name); });
            menu.addAction(tr("Remove Derived Channel"), this, [this, name] { removeDerivedChannel(name); });
        }
        menu.exec(channelView_->viewport()->mapToGlobal(at));
    });
}

// Runs something the user asked for and shows what it throws as an error box under the given
// title. Menu actions that can fail go through here, as an exception must not travel through Qt's
// event loop. OrvikError is caught first so that its own message() is shown even if it is a
// std::exception too.
void AnalysisWindow::guarded(const QString& title, const std::function<void()>& work) {
    try {
        work();
    } catch (const OrvikError& e) {
        dialogs_->showError(this, title, QString::fromStdString(e.message()));
    } catch (const std::exception& e) {
        dialogs_->showError(this, title, QString::fromLocal8Bit(e.what()));
    }
}

void AnalysisWindow::replot() {
    // A plot not laid out yet has nothing to draw on; it draws itself once it has a size.
    if (!plot_->size().isEmpty()) plot_->replot();
}

// --- Panels and their channels ---

void AnalysisWindow::setCurrentPanel(int p) {
    if (p < 0 || p >= panelCount()) return;
    current_ = p;
    for (int i = 0; i < panelCount(); ++i) {
        if (!panels_[std::size_t(i)].legend) continue;
        QFont f = panels_[std::size_t(i)].legend->headerItem()->font(0);
        f.setBold(i == p);
        panels_[std::size_t(i)].legend->headerItem()->setFont(0, f);
        panels_[std::size_t(i)].legend->headerItem()->setText(0, headerTitle(i));
    }
}

// With two panels there, a new one without a title is called "Panel 3". The current panel does not
// change; a caller that wants the new one current hands the returned number to setCurrentPanel.
int AnalysisWindow::addPanel(const QString& title) {
    Panel panel;
    panel.title = title.isEmpty() ? tr("Panel %1").arg(panelCount() + 1) : title;
    panels_.push_back(std::move(panel));
    rebuild();
    return panelCount() - 1;
}

void AnalysisWindow::removePanel(int p) {
    if (p < 0 || p >= panelCount()) return;
    panels_.erase(panels_.begin() + p);
    if (panels_.empty()) panels_.push_back({tr("Panel 1"), {}, nullptr, {}, nullptr});
    // Only a number past the end is moved: with three panels and the last one current, removing
    // any of them turns 2 into 1.
    current_ = std::min(current_, panelCount() - 1);
    rebuild();
}

// The target is the position after the move. With panels A, B and C, moving 0 to 2 first leaves B
// and C, and the insertion at 2 gives B, C, A. The menus pass p - 1 or p + 1 unchecked, and the
// test here turns a move past either end into nothing.
void AnalysisWindow::movePanel(int from, int to) {
    if (from < 0 || from >= panelCount() || to < 0 || to >= panelCount() || from == to) return;
    Panel moved = std::move(panels_[std::size_t(from)]);
    panels_.erase(panels_.begin() + from);
    panels_.insert(panels_.begin() + to, std::move(moved));
    current_ = to;
    rebuild();
}

// Only headers show the title, so they are rewritten without a rebuild. A blank title is ignored,
// and the old one stays.
void AnalysisWindow::renamePanel(int p, const QString& title) {
    if (p < 0 || p >= panelCount() || title.trimmed().isEmpty()) return;
    panels_[std::size_t(p)].title = title.trimmed();
    setCurrentPanel(current_);
}

// Names that the list lacks or the panel already shows are skipped, so a repeated drop changes
// nothing. The rebuild comes once, after the last name, and not at all when none was added.
void AnalysisWindow::addChannels(int p, const QStringList& names) {
    if (p < 0 || p >= panelCount()) return;
    Panel& panel = panels_[std::size_t(p)];
    bool added = false;
    for (const QString& name : names) {
        const auto& all = channels_->channels();
        const auto at = std::find_if(all.begin(), all.end(), [&](const AnalysisChannel& c) { return c.name == name; });
        if (at == all.end()) continue;
        if (std::any_of(panel.traces.begin(), panel.traces.end(), [&](const Trace& t) { return t.name == name; }))
            continue;
        // The third field is the position in the channel list, not the column of the row source.
        // Code that reads values must go from trace.channel to the entry and from there to its
        // column. A negative position marks a channel the recording lacks.
        panel.traces.push_back({name, at->unit, int(at - all.begin()), false, nullptr, false, {}});
        added = true;
    }
    if (added) rebuild();
}

void AnalysisWindow::addSelectedChannels() {
    QStringList names;
    for (const QModelIndex& i : channelView_->selectionModel()->selectedRows(ChannelListModel::Name))
        names << i.data().toString();
    addChannels(current_, names);
}

void AnalysisWindow::addPanelsByUnit() {
    // units keeps the order in which the list shows the units; the map by itself would sort them
    // by name.
    QStringList units;
    std::map<QString, QStringList> namesOf;
    for (int r = 0; r < filter_->rowCount(); ++r) {
        const QString name = filter_->index(r, ChannelListModel::Name).data().toString();
        const QString unit = filter_->index(r, ChannelListModel::Unit).data().toString();
        if (!namesOf.count(unit)) units << unit;
        namesOf[unit] << name;
    }
    if (units.isEmpty()) return;
    // Panels with nothing in them give way.
    panels_.erase(std::remove_if(panels_.begin(), panels_.end(), [](const Panel& p) { return p.traces.empty(); }),
                  panels_.end());
    for (const QString& unit : units) {
        Panel panel;
        panel.title = unitLabel(unit);
        for (const QString& name : namesOf[unit]) {
            // The name has just come from the same list through the filter, so find returns an
            // entry here.
            const AnalysisChannel* c = channels_->find(name);
            panel.traces.push_back({name, unit, int(c - channels_->channels().data()), false, nullptr, false, {}});
        }
        panels_.push_back(std::move(panel));
    }
    // The last of the new panels becomes the current one.
    current_ = panelCount() - 1;
    rebuild();
}

void AnalysisWindow::removeTrace(int p, int t) {
    if (p < 0 || p >= panelCount() || t < 0 || t >= int(panels_[std::size_t(p)].traces.size())) return;
    auto& traces = panels_[std::size_t(p)].traces;
    traces.erase(traces.begin() + t);
    rebuild();
}

void AnalysisWindow::moveTrace(int from, int t, int to) {
    if (from < 0 || from >= panelCount() || to < 0 || to >= panelCount() || from == to) return;
    auto& traces = panels_[std::size_t(from)].traces;
    if (t < 0 || t >= int(traces.size())) return;
    // The trace is copied before the erase, which would leave a reference pointing at its
    // neighbour. The copy still holds pointers to the old graphs until rebuild replaces them. If
    // the target shows the channel already, the moved one is dropped, so that a panel has each
    // channel once.
    Trace trace = traces[std::size_t(t)];
    traces.erase(traces.begin() + t);
    auto& target = panels_[std::size_t(to)].traces;
    if (std::none_of(target.begin(), target.end(), [&](const Trace& x) { return x.name == trace.name; }))
        target.push_back(trace);
    rebuild();
}

// No rebuild is needed: graph and axis stay, and just the visible flag, the legend row and the
// picture change. The replot also fits the value axes again when autoscale is on, without the
// hidden trace.
void AnalysisWindow::setTraceHidden(int p, int t, bool hidden) {
    if (p < 0 || p >= panelCount() || t < 0 || t >= int(panels_[std::size_t(p)].traces.size())) return;
    Trace& trace = panels_[std::size_t(p)].traces[std::size_t(t)];
    trace.hidden = hidden;
    if (trace.graph) trace.graph->setVisible(!hidden);
    for (QCPGraph* lane : trace.lanes) lane->setVisible(!hidden);
    fillLegend(p);
    replot();
}

// Puts another channel in the trace's place, which is also how a missing one gets a substitute.
// The unit comes along because it picks the value axis; the hidden and bit settings stay. An
// unknown name changes nothing.
void AnalysisWindow::remapTrace(int p, int t, const QString& name) {
    if (p < 0 || p >= panelCount() || t < 0 || t >= int(panels_[std::size_t(p)].traces.size())) return;
    const AnalysisChannel* c = channels_->find(name);
    if (!c) return;
    Trace& trace = panels_[std::size_t(p)].traces[std::size_t(t)];
    trace.name = c->name;
    trace.unit = c->unit;
    trace.channel = int(c - channels_->channels().data());
    rebuild();
}

void AnalysisWindow::setTraceBits(int p, int t, bool on) {
    if (p < 0 || p >= panelCount() || t < 0 || t >= int(panels_[std::size_t(p)].traces.size())) return;
    Trace& trace = panels_[std::size_t(p)].traces[std::size_t(t)];
    if (trace.bits == on) return;
    trace.bits = on;
    rebuild();
}

// Applies to the digital channels of the panel and leaves the others alone. A missing channel is
// sorted out first, as its -1 must not be used as an index. One rebuild serves for all the traces,
// and none happens when they are set this way already.
void AnalysisWindow::setPanelBits(int p, bool on) {
    if (p < 0 || p >= panelCount()) return;
    bool changed = false;
    for (Trace& trace : panels_[std::size_t(p)].traces)
        if (trace.channel >= 0 && channels_->channels()[std::size_t(trace.channel)].kind == ChannelKind::Digital &&
            trace.bits != on) {
            trace.bits = on;
            changed = true;
        }
    if (changed) rebuild();
}

QCPAxis* AnalysisWindow::laneAxis(int p, int t) const {
    if (p < 0 || p >= panelCount() || t < 0 || t >= int(panels_[std::size_t(p)].traces.size())) return nullptr;
    const Trace& trace = panels_[std::size_t(p)].traces[std::size_t(t)];
    // The lanes of a trace share one axis, so the first lane's will do. The result is null when
    // the trace is not shown bit by bit.
    return trace.lanes.empty() ? nullptr : trace.lanes.front()->valueAxis();
}

QCPAxis* AnalysisWindow::valueAxis(int p, const QString& unit) const {
    if (p < 0 || p >= panelCount()) return nullptr;
    for (const auto& [u, axis] : panels_[std::size_t(p)].axes)
        if (u == unit) return axis;
    return nullptr;
}

// The outer rectangle takes in the axes and their labels, so a position over a value axis belongs
// to its panel. -1 means that no panel is there.
int AnalysisWindow::panelAt(const QPoint& pos) const {
    for (int p = 0; p < panelCount(); ++p) {
        const QCPAxisRect* rect = panels_[std::size_t(p)].rect;
        if (rect && rect->outerRect().contains(pos)) return p;
    }
    return -1;
}

// Takes either a trace dragged from a legend or names dragged from the channel list, and returns
// whether it could use the data. Outside all panels a trace gets a new panel, while names go to
// the last panel if that is still empty, and else to a new one.
bool AnalysisWindow::dropChannels(const QMimeData& mime, const QPoint& pos) {
    int p = panelAt(pos);
    if (mime.hasFormat(traceMimeType)) {
        const QStringList parts = QString::fromUtf8(mime.data(traceMimeType)).split(' ');
        if (parts.size() != 2) return false;
        if (p < 0) p = addPanel();
        moveTrace(parts[0].toInt(), parts[1].toInt(), p);
        setCurrentPanel(p);
        return true;
    }
    const QStringList names = channelNamesIn(mime);
    if (names.isEmpty()) return false;
    if (p < 0) p = panels_.back().traces.empty() ? panelCount() - 1 : addPanel();
    addChannels(p, names);
    setCurrentPanel(p);
    return true;
}

// --- Drawing ---

void AnalysisWindow::keysChanged() {
    const RowSource& source = *source_;
    // The mode is noted so that applyLayout can tell whether the keys already follow it.
    keysMode_ = int(tools_->timeAxisMode());
    keys_ = RowKeys{};
    // Absolute seconds count from 1970, the other modes from the first row. Smaller numbers are
    // finer in a double: near 1.7e9 neighbouring values lie about 2.4e-7 apart, while a key of a
    // few seconds resolves far below a nanosecond.
    if (tools_->timeAxisMode() != TimeAxisMode::AbsoluteSeconds && source.rowCount() > 0)
        keys_.origin = source.row(0);
    if (source.rowCount() > 0) {
        allLower_ = keys_(source.row(0));
        allUpper_ = keys_(source.row(source.rowCount() - 1));
    }
    // A recording with a single row has no extent, so it is given one unit; axis ranges and column
    // widths would otherwise be zero. Written with a negation, the test also catches NaN.
    if (!(allUpper_ > allLower_)) allUpper_ = allLower_ + 1;
    // The cached points carry keys counted from the old origin.
    points_.clear();
    rebuild(true);
    // Absolute seconds keep this label; the other modes set their own.
    plot_->xAxis->setLabel(tr("Time (s)"));
    // This may replace the ticker and the label of the first time axis, so shareTimeAxis has to
    // come after it to hand both on to the other panels.
    tools_->plotted(keys_.origin);
    timeLabel_ = plot_->xAxis->label();
    shareTimeAxis();
    // The noted views are ranges of the old keys and would show another stretch of time now.
    // noteRange then enters the present view as the first.
    history_.clear();
    at_ = 0;
    noteRange();
    replot();
}

void AnalysisWindow::shareTimeAxis() {
    for (int p = 0; p < panelCount(); ++p) {
        QCPAxis* keys = panels_[std::size_t(p)].rect->axis(QCPAxis::atBottom);
        const bool last = p == panelCount() - 1;
        // The ticker is passed as a shared pointer, so all panels tick by the same object and
        // their grid lines stand under each other.
        if (keys != plot_->xAxis) keys->setTicker(plot_->xAxis->ticker());
        keys->setTickLabels(last);
        keys->setLabel(last ? timeLabel_ : QString());
    }
}

// Makes plot, legends and strip anew from panels_. Graphs, legends and the axis rects after the
// first are discarded, so pointers to them hold only until the next call. The first rect and its
// four standard axes stay, because plot_->xAxis carries the connections made in the constructor.
// With fit the whole recording is shown; otherwise the view stays as it was.
void AnalysisWindow::rebuild(bool fit) {
    rebuilding_ = true;
    const QCPRange range = plot_->xAxis->range();
    plot_->clearGraphs();
    // The hints of empty panels go; the cursors' lines are the cursor's own.
    for (QCPAbstractItem* hint : hints_) plot_->removeItem(hint);
    hints_.clear();
    // Going backwards keeps the remaining numbers valid, as a removal shifts those after it. The
    // layout keeps the emptied cells until simplify takes them out, and the new panels then fill
    // the rows from 1 on.
    for (int i = plot_->axisRectCount() - 1; i > 0; --i) plot_->plotLayout()->remove(plot_->axisRect(i));
    plot_->plotLayout()->simplify();
    QCPAxisRect* first = plot_->axisRect();
    // Axes added for a third or later unit go; makeGraphs adds what the panel needs now.
    for (QCPAxis* a : first->axes())
        if (a != plot_->xAxis && a != plot_->yAxis && a != plot_->xAxis2 && a != plot_->yAxis2) first->removeAxis(a);
    if (margins_) {
        first->setMarginGroup(QCP::msLeft | QCP::msRight, nullptr);
        delete margins_;
    }
    // One margin group for all panels gives them the same left and right margins, however wide
    // their value labels are, so that a moment lies at the same pixel in each panel.
    margins_ = new QCPMarginGroup(plot_);
    for (int p = 0; p < panelCount(); ++p) {
        Panel& panel = panels_[std::size_t(p)];
        if (p == 0) {
            panel.rect = first;
        } else {
            panel.rect = new QCPAxisRect(plot_);
            plot_->plotLayout()->addElement(p, 0, panel.rect);
            QCPAxis* keys = panel.rect->axis(QCPAxis::atBottom);
            keys->setRange(range);
            // The two connections tie this panel's time axis to the first one's, so a drag in any
            // panel moves them all. They do not chase each other, because setRange emits nothing
            // when the range is already the same. Both end when the axis is deleted with its rect.
            connect(plot_->xAxis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), keys,
                    QOverload<const QCPRange&>::of(&QCPAxis::setRange));
            connect(keys, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), plot_->xAxis,
                    QOverload<const QCPRange&>::of(&QCPAxis::setRange));
        }
        panel.rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins_);
        // Panels sit close together: the time axis' labels only under the last one.
        QMargins m = panel.rect->minimumMargins();
        panel.rect->setMinimumMargins(QMargins(m.left(), 4, m.right(), 2));
        makeGraphs(panel, p);
    }
    for (int p = 0; p < plot_->plotLayout()->rowCount(); ++p) plot_->plotLayout()->setRowStretchFactor(p, 1);
    shareTimeAxis();
    // No real width is -1, so the next refreshPoints fills the new, still empty graphs even though
    // the range has not changed.
    drawnWidth_ = -1;
    if (fit) {
        plot_->xAxis->setRange(allLower_, allUpper_);
    } else {
        plot_->xAxis->setRange(range);
    }
    rebuilding_ = false;
    // Legends, one per panel, in the column beside the plot.
    for (QTreeWidget* legend : legendColumn_->findChildren<QTreeWidget*>(QString(), Qt::FindDirectChildrenOnly))
        legend->deleteLater();
    // The old lists are left to deleteLater because a rebuild can start from a legend's own
    // context menu, whose handler is then still running inside that list.
    for (int p = 0; p < panelCount(); ++p) {
        auto* legend = new LegendList(p, legendColumn_);
        legend->setObjectName(QString("legend%1").arg(p));
        legend->setRootIsDecorated(false);
        legend->setIndentation(0);
        legend->setDragEnabled(true);
        legend->setAcceptDrops(true);
        legend->viewport()->setAcceptDrops(true);
        // Drags arrive at the viewport and not at the list, so eventFilter is installed there and
        // tells a legend by the viewport's parent.
        legend->viewport()->installEventFilter(this);
        legend->setContextMenuPolicy(Qt::CustomContextMenu);
        legend->setSelectionMode(QAbstractItemView::SingleSelection);
        legend->header()->setStretchLastSection(false);
        legend->header()->setMinimumSectionSize(20);
        legend->setToolTip(tr("A click on a channel hides or shows it; drag it to another panel"));
        QFont f = legend->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        legend->setFont(f);
        // The panel number is captured by value; it stays right because the list is replaced
        // whenever the panels change.
        connect(legend, &QTreeWidget::itemClicked, this,
                [this, p](QTreeWidgetItem* item, int column) { legendClicked(p, item, column); });
        connect(legend, &QWidget::customContextMenuRequested, this,
                [this, p, legend](const QPoint& at) { legendMenu(p, legend->viewport()->mapToGlobal(at)); });
        panels_[std::size_t(p)].legend = legend;
        fillLegend(p);
        legend->show();
    }
    // The number may lie past the end after a removal. The call also marks the current panel in
    // the new headers.
    setCurrentPanel(std::min(current_, panelCount() - 1));
    updateOverview();
    // The cursors stay where they were, on the panels as they are now.
    tools_->cursor().refresh();
    replot();
}

// Gives each trace of the panel its graph on the value axis of its unit or, for a digital trace
// shown bit by bit, one graph per bit on a lane axis. The graphs are created empty, and
// refreshPoints fills them before the next drawing. panel.axes records the axes in the order they
// were made.
void AnalysisWindow::makeGraphs(Panel& panel, int index) {
    QCPAxisRect& rect = *panel.rect;
    panel.axes.clear();
    QCPAxis* left = rect.axis(QCPAxis::atLeft);
    QCPAxis* right = rect.axis(QCPAxis::atRight);
    left->setLabel(QString());
    right->setVisible(false);
    // Either may have held a channel's lanes before.
    for (QCPAxis* axis : {left, right}) {
        if (qSharedPointerDynamicCast<QCPAxisTickerText>(axis->ticker())) axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        axis->setSubTicks(true);
    }
    left->grid()->setVisible(true);
    QList<QCPAxis*> valueAxes;
    QList<QCPAxis*> laneAxes;
    for (Trace& trace : panel.traces) {
        // When the loop is done a trace has either a graph or lanes, or neither if the recording
        // lacks its channel. Other methods rely on this and test the pointers before using them.
        trace.graph = nullptr;
        trace.lanes.clear();
        if (trace.bits && trace.channel >= 0 &&
            channels_->channels()[std::size_t(trace.channel)].kind == ChannelKind::Digital) {
            // The lanes: an axis of their own, ticked at each lane's middle with its bit number.
            const AnalysisChannel& channel = channels_->channels()[std::size_t(trace.channel)];
            const int bits = wordBits(*source_, std::size_t(channel.column));
            // Units and lane groups count together: the first axis is the left one, the second the
            // right one, the third goes further out on the left and the fourth further out on the
            // right.
            const std::size_t n = panel.axes.size();
            QCPAxis* axis = n == 0 ? left : n == 1 ? right : rect.addAxis(n % 2 == 0 ? QCPAxis::atLeft : QCPAxis::atRight);
            axis->setVisible(true);
            axis->setTickLabels(true);
            axis->setLabel(tr("%1 bits").arg(channel.name));
            QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
            for (int k = 0; k < bits; ++k) ticker->addTick(k + 0.5, QString::number(k));
            axis->setTicker(ticker);
            axis->setSubTicks(false);
            // Three bits give a range of 0 to 3, in which bit 2 moves between 2.15 and 2.85.
            axis->setRange(0, bits);
            axis->grid()->setVisible(false);
            // Listed among the units' axes under a name no unit has, so that it keeps its place.
            panel.axes.emplace_back(QString("\n%1 bits").arg(channel.name), axis);
            // Lane axes stay out of valueAxes, so neither a drag nor the wheel changes their
            // scale. autoscaleNow passes them by too, as it looks only at traces with a graph.
            laneAxes << axis;
            for (int k = 0; k < bits; ++k) {
                // A graph registers itself with the plot of its axes, which owns it from then on;
                // clearGraphs in rebuild is what deletes it.
                QCPGraph* lane = new WideGraph(rect.axis(QCPAxis::atBottom), axis);
                lane->setName(tr("%1 bit %2").arg(channel.name).arg(k));
                lane->setPen(QPen(channel.colour, penWidth));
                lane->setLineStyle(QCPGraph::lsStepLeft);
                lane->setVisible(!trace.hidden);
                trace.lanes.push_back(lane);
            }
            continue;
        }
        QCPAxis* axis = nullptr;
        for (const auto& [unit, a] : panel.axes)
            if (unit == trace.unit) axis = a;
        if (!axis) {
            // One axis per unit: left, right, then further out on either side.
            const std::size_t n = panel.axes.size();
            axis = n == 0 ? left : n == 1 ? right : rect.addAxis(n % 2 == 0 ? QCPAxis::atLeft : QCPAxis::atRight);
            axis->setVisible(true);
            axis->setTickLabels(true);
            axis->setLabel(unitLabel(trace.unit));
            axis->setNumberFormat("g");
            axis->setNumberPrecision(6);
            panel.axes.emplace_back(trace.unit, axis);
            valueAxes << axis;
        }
        // A missing channel has been given its unit's axis by now, so the panel looks the same as
        // it does with the channel there. It just has nothing to draw.
        if (trace.channel < 0) continue;
        const AnalysisChannel& channel = channels_->channels()[std::size_t(trace.channel)];
        QCPGraph* graph = new WideGraph(rect.axis(QCPAxis::atBottom), axis);
        graph->setName(channel.name);
        graph->setPen(QPen(channel.colour, penWidth));
        // Steps hold each value until the next one, where sloping lines would show states between
        // 0 and 1 that never occurred.
        if (channel.kind == ChannelKind::Digital) graph->setLineStyle(QCPGraph::lsStepLeft);
        graph->setVisible(!trace.hidden);
        trace.graph = graph;
    }
    // An empty panel still lets its left axis be dragged and zoomed.
    if (valueAxes.isEmpty() && laneAxes.isEmpty()) valueAxes << left;
    rect.setRangeDragAxes({rect.axis(QCPAxis::atBottom)}, valueAxes);
    rect.setRangeZoomAxes({rect.axis(QCPAxis::atBottom)}, valueAxes);
    if (panel.traces.empty()) {
        auto* hint = new QCPItemText(plot_);
        hint->setClipAxisRect(&rect);
        hint->position->setAxisRect(&rect);
        hint->position->setType(QCPItemPosition::ptAxisRectRatio);
        hint->position->setCoords(0.5, 0.5);
        hint->setText(index == 0 && panelCount() == 1
                          ? tr("Drag channels here from the list, or select them and press Enter.\n"
                               "A Panel per Unit puts the channels the list shows in panels by unit.")
                          : tr("Drag channels here"));
        hint->setColor(QColor(110, 110, 110));
        hints_.push_back(hint);
    }
}

// Runs before each replot and sees to it that the graphs hold points fit for the view. Points are
// looked at only when the range or the width differs from what was last drawn, which code that
// needs a refill forces with drawnWidth_ = -1. The autoscale at the end runs every time, because a
// trace may have been hidden or shown since.
void AnalysisWindow::refreshPoints() {
    const QCPRange range = plot_->xAxis->range();
    // The floor of 50 pixels keeps the divisions below sensible while the plot has hardly any
    // size.
    const int width = std::max(plot_->axisRect()->width(), 50);
    const bool changed = range.lower != drawnLower_ || range.upper != drawnUpper_ || width != drawnWidth_;
    if (changed) {
        // The view is noted before the work starts, so a read that fails is reported once for this
        // view and not again at each repaint.
        drawnLower_ = range.lower;
        drawnUpper_ = range.upper;
        drawnWidth_ = width;
        try {
            const RowSource& source = *source_;
            struct Drawn {
                QCPGraph* graph;
                int column;
                int bit;  // the lane's bit, or -1 for the channel's own line
            };
            std::vector<Drawn> graphs;
            // A channel shown in several panels, or as many lanes, is fetched once.
            std::set<int> columns;
            for (const Panel& panel : panels_)
                for (const Trace& trace : panel.traces) {
                    if (trace.channel < 0) continue;
                    const int column = channels_->channels()[std::size_t(trace.channel)].column;
                    for (std::size_t k = 0; k < trace.lanes.size(); ++k) graphs.push_back({trace.lanes[k], column, int(k)});
                    if (!trace.lanes.empty()) columns.insert(column);
                    if (trace.graph) {
                        graphs.push_back({trace.graph, column, -1});
                        columns.insert(column);
                    }
                }
            const double keys = allUpper_ - allLower_;
            // Of a recording 1000 s long, views of 500 s and more use the whole set, those from
            // 125 s up to 500 s the fine one, and shorter ones a stretch of their own. The limits
            // match the widths fetched, twice and eight times the plot's: at either limit about
            // one column remains for each pixel.
            const bool all = range.size() * 2 >= keys;
            const bool fine = !all && range.size() * 8 >= keys;
            const auto columnsOver = [&](double lower, double upper, int n) {
                return PixelColumns{lower, upper, std::max(n, 1), allLower_, allUpper_, std::max(n, 1)};
            };
            // Each channel's points over every key, taken once per width (on all cores). The width
            // is taken in steps of 64 pixels, so that an axis come or gone beside the panels (a
            // channel of another unit) leaves them as they are.
            const int columnsWidth = (width + 63) / 64 * 64;
            std::vector<Points*> todo;
            for (const int c : columns) {
                // The map gets its new entries here, before any thread starts. The threads fill
                // the Points they were handed and leave the map's structure alone.
                auto& p = points_[c];
                if (!p) p = std::make_unique<Points>();
                if (p->wholeWidth != columnsWidth || (fine && p->fineWidth != columnsWidth)) todo.push_back(p.get());
            }
            std::vector<int> todoColumn;
            for (const int c : columns)
                if (std::find(todo.begin(), todo.end(), points_[c].get()) != todo.end()) todoColumn.push_back(c);
            runInParallel(todo.size(), [&](std::size_t i) {
                Points& p = *todo[i];
                const std::size_t c = std::size_t(todoColumn[i]);
                if (p.wholeWidth != columnsWidth) {
                    p.whole = lodPoints(source, c, nullptr, keys_, columnsOver(allLower_, allUpper_, 2 * columnsWidth));
                    p.wholeWidth = columnsWidth;
                    // The finer points were made for the old width; they are dropped now and
                    // fetched again when a view needs them.
                    p.fine.clear();
                    p.fineWidth = -1;
                }
                if (fine && p.fineWidth != columnsWidth) {
                    p.fine = lodPoints(source, c, nullptr, keys_, columnsOver(allLower_, allUpper_, 8 * columnsWidth));
                    p.fineWidth = columnsWidth;
                }
            });
            // Zoomed out, every graph draws its channel's points over every key; zoomed in further,
            // those of a stretch about the view. Either stays as it is while the view moves within
            // it, so that most frames of a pan or a zoom set no points and read no rows.
            const double step = range.size() / width;
            std::vector<int> stale;
            if (!all && !fine)
                for (const int c : columns)
                    if (!points_.at(c)->nearServes(range, step)) stale.push_back(c);
            if (!stale.empty()) {
                // A view from 100 to 200 on 1000 pixels takes the stretch from 50 to 250. The step
                // is 0.1 keys a pixel, so 200 / 0.05 gives about 4000 columns. The stretch is cut
                // at the ends of the recording, and the number of columns kept between one and a
                // million.
                const double lower = std::max(allLower_, range.lower - range.size() / 2);
                const double upper = std::min(allUpper_, range.upper + range.size() / 2);
                const int n = int(std::clamp(std::ceil((upper - lower) / (step / 2)), 1.0, 1e6));
                const PixelColumns stretch = columnsOver(lower, upper, n);
                runInParallel(stale.size(), [&](std::size_t i) {
                    Points& p = *points_.at(stale[i]);
                    p.near = lodViewPoints(source, std::size_t(stale[i]), nullptr, keys_, stretch, p.whole);
                    p.nearLower = lower;
                    p.nearUpper = upper;
                    p.nearStep = stretch.visibleWidth();
                    // Each new stretch gets a number of its own, which tells the graphs that they
                    // hold an older one.
                    p.nearSerial = stretchSerial.fetch_add(1) + 1;
                });
            }
            for (const Drawn& d : graphs) {
                const Points& p = *points_.at(d.column);
                // The mark says which points a graph holds: for a width of 960 it is 960 for the
                // whole set, -960 for the fine one and a number below -2^32 for a stretch, so the
                // three kinds cannot be confused. A graph fresh from rebuild has no mark and is
                // filled in any case.
                const qint64 held = all ? columnsWidth : fine ? -columnsWidth : -(qint64(1) << 32) - p.nearSerial;
                if (d.graph->property(heldPoints) == QVariant(held)) continue;
                const std::vector<LodPoint>& words = all ? p.whole : fine ? p.fine : p.near;
                // The lanes of one trace share the fetched words, and each takes its own bit from
                // them.
                setPoints(*d.graph, d.bit < 0 ? words : lanePoints(words, d.bit));
                d.graph->setProperty(heldPoints, held);
            }
        } catch (const OrvikError& e) {
            const QString message = QString::fromStdString(e.message());
            // A dialog runs an event loop of its own, which would repaint the plot in the middle
            // of this replot. The queued call shows it once the replot is over.
            QMetaObject::invokeMethod(
                this, [this, message] { dialogs_->showError(this, tr("Analysis"), message); }, Qt::QueuedConnection);
        }
    }
    if (autoscale_->isChecked()) autoscaleNow();
}

bool AnalysisWindow::autoscales() const {
    return autoscale_->isChecked();
}

void AnalysisWindow::setAutoscale(bool on) {
    autoscale_->setChecked(on);
}

// Fits each value axis to the visible graphs on it, counting only points inside the visible time
// range. Several traces of one unit share an axis, so their ranges are joined first. It changes
// ranges without a replot, as it runs just before the drawing.
void AnalysisWindow::autoscaleNow() {
    const QCPRange keys = plot_->xAxis->range();
    for (Panel& panel : panels_) {
        for (const auto& [unit, axis] : panel.axes) {
            bool any = false;
            QCPRange values;
            for (const Trace& trace : panel.traces) {
                if (!trace.graph || !trace.graph->visible() || trace.graph->valueAxis() != axis) continue;
                bool found = false;
                const QCPRange r = trace.graph->getValueRange(found, QCP::sdBoth, keys);
                if (!found) continue;
                values = any ? QCPRange(std::min(values.lower, r.lower), std::max(values.upper, r.upper)) : r;
                any = true;
            }
            // With nothing visible on the axis its range stays as it was.
            if (!any) continue;
            // Values from 10 to 30 get a margin of 1 and so an axis from 9 to 31. A level line at
            // 100 gets 5 on either side, and one at 0 gets 0.5, so the axis always has some
            // height.
            const double pad = values.size() > 0 ? values.size() * 0.05 : std::max(std::fabs(values.lower) * 0.05, 0.5);
            axis->setRange(values.lower - pad, values.upper + pad);
        }
    }
}

void AnalysisWindow::alignOverview() {
    // The strip's time runs under the panels' plot area, pixel for pixel.
    const QMargins margins(plot_->axisRect()->left(), 2, plot_->width() - plot_->axisRect()->right() - 1, 2);
    // With a plot 1000 pixels wide whose area runs from pixel 60 to 979, the margins are 60 and
    // 1000 - 979 - 1 = 20, as the right edge is the last pixel inside. This runs after each replot
    // of the panels, so the strip is repainted only when the margins have moved.
    if (overview_->axisRect()->margins() != margins) {
        overview_->axisRect()->setMargins(margins);
        overviewTimer_->start();
    }
}

void AnalysisWindow::placeLegends() {
    alignOverview();
    // The plot lies below the strip, while the legend column begins higher up; the offset turns a
    // height in the plot into one in the column. With the plot 44 pixels further down, a panel
    // that starts at 10 has its legend at 54.
    const int offset = plot_->mapTo(this, QPoint()).y() - legendColumn_->mapTo(this, QPoint()).y();
    for (int p = 0; p < panelCount(); ++p) {
        const Panel& panel = panels_[std::size_t(p)];
        if (!panel.legend || !panel.rect) continue;
        const QRect outer = panel.rect->outerRect();
        panel.legend->setGeometry(0, outer.top() + offset, legendColumn_->width(), outer.height());
    }
}

// Writes the legend of panel p from its traces and the cursors. With cursor A fixed there are
// seven columns: title, unit, value and time at A, value and time at B, and the difference.
// Without it there are four, and the value is the one under the moving cursor.
void AnalysisWindow::fillLegend(int p) {
    Panel& panel = panels_[std::size_t(p)];
    QTreeWidget* legend = panel.legend;
    if (!legend) return;
    const auto fixed = tools_->cursor().fixedKey();
    const auto following = tools_->cursor().followingKey();
    QStringList header{headerTitle(p), tr("Unit")};
    if (fixed)
        header << tr("A") << tr("at") << tr("B") << tr("at") << QString::fromUtf8("B \u2212 A");
    else
        header << tr("Value") << tr("at");
    legend->setColumnCount(header.size());
    legend->setHeaderLabels(header);
    // Rows are kept as long as their number fits, since this runs at each move of the cursor and a
    // clear would lose the selection every time.
    const bool rebuildItems = legend->topLevelItemCount() != int(panel.traces.size());
    if (rebuildItems) legend->clear();
    for (std::size_t t = 0; t < panel.traces.size(); ++t) {
        const Trace& trace = panel.traces[t];
        QTreeWidgetItem* item = rebuildItems ? new QTreeWidgetItem(legend) : legend->topLevelItem(int(t));
        // Clicks, the context menu and drags find the trace by this number.
        item->setData(0, Qt::UserRole, int(t));
        const bool placeholder = trace.channel < 0;
        const QColor colour = placeholder ? QColor(190, 190, 190) : channels_->channels()[std::size_t(trace.channel)].colour;
        QPixmap swatch(14, 6);
        swatch.fill(trace.hidden ? QColor(255, 255, 255) : colour);
        if (trace.hidden) {
            QPainter painter(&swatch);
            painter.setPen(colour);
            painter.drawRect(0, 0, 13, 5);
        }
        item->setIcon(0, QIcon(swatch));
        item->setText(0, placeholder ? tr("%1 (missing)").arg(trace.name) : trace.name);
        item->setText(1, trace.unit);
        const QColor text = placeholder || trace.hidden ? QColor(150, 150, 150) : QColor(Qt::black);
        for (int c = 0; c < header.size(); ++c) item->setForeground(c, text);
        item->setToolTip(0, placeholder ? tr("Not in this recording: click to choose a channel in its place")
                                        : tr("Click to hide or show"));
        // The value cells are emptied first, so that no old number stays when a cursor has no
        // value for this trace.
        for (int c = 2; c < header.size(); ++c) item->setText(c, QString());
        if (placeholder) continue;
        CursorValue a{}, b{};
        bool hasA = false, hasB = false;
        if (fixed)
            if (const auto v = valueAt(trace, *fixed)) a = *v, hasA = true;
        if (following)
            if (const auto v = valueAt(trace, *following)) b = *v, hasB = true;
        if (fixed) {
            if (hasA) item->setText(2, valueText(a.value)), item->setText(3, keyText(a.key));
            if (hasB) item->setText(4, valueText(b.value)), item->setText(5, keyText(b.key));
            if (hasA && hasB) item->setText(6, valueText(b.value - a.value));
        } else if (hasB) {
            item->setText(2, valueText(b.value));
            item->setText(3, keyText(b.key));
        }
        for (int c = 2; c < header.size(); ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int c = 0; c < header.size(); ++c) legend->resizeColumnToContents(c);
    // Whatever refilled the legend, be it a cursor, a hidden trace or a rebuild, may change the
    // statistics too. The timer turns many such calls into one.
    if (statsRest_) statsRest_->start();
}

QString AnalysisWindow::headerTitle(int p) const {
    // The current panel, where Enter and double-click add channels, is marked.
    return (p == current_ ? QString::fromUtf8("\u25b8 ") : QString()) + panels_[std::size_t(p)].title;
}

void AnalysisWindow::updateLegends() {
    for (int p = 0; p < panelCount(); ++p) fillLegend(p);
}

// Takes the exact statistics of each shown trace over the rows between two keys, leaving out
// hidden and missing ones. The row range is found once, since all channels share the row times.
// Results come panel by panel, which refreshStatistics needs to print each title once.
std::vector<AnalysisWindow::TraceStatistics> AnalysisWindow::statisticsBetween(double a, double b) const {
    std::vector<TraceStatistics> out;
    const RowSource& source = *source_;
    const RowRange rows = rowsBetweenKeys(source, keys_, a, b);
    for (int p = 0; p < panelCount(); ++p) {
        const Panel& panel = panels_[std::size_t(p)];
        for (std::size_t t = 0; t < panel.traces.size(); ++t) {
            const Trace& trace = panel.traces[t];
            if (trace.hidden || trace.channel < 0) continue;
            const AnalysisChannel& channel = channels_->channels()[std::size_t(trace.channel)];
            TraceStatistics s;
            s.panel = p;
            s.trace = int(t);
            s.channel.name = channel.name;
            s.channel.colour = channel.colour;
            s.channel.digital = channel.kind == ChannelKind::Digital;
            s.channel.stats = statisticsOver(source, std::size_t(channel.column), rows.first, rows.end);
            s.channel.minKey = keys_(s.channel.stats.minTime);
            s.channel.maxKey = keys_(s.channel.stats.maxTime);
            out.push_back(std::move(s));
        }
    }
    return out;
}

QString AnalysisWindow::statisticsNote() const { return statsNote_->text(); }

void AnalysisWindow::refreshStatistics() {
    if (!statsTable_) return;
    // A refresh called directly makes the one still waiting needless.
    statsRest_->stop();
    const PlotCursor& cursor = tools_->cursor();
    const auto a = cursor.fixedKey(), b = cursor.followingKey();
    std::vector<TraceStatistics> shown;
    QString note;
    if (!cursor.isEnabled() || !a || !b) {
        note = tr("Statistics between cursors A and B: click on a panel to fix cursor A, then move to B.");
    } else {
        try {
            shown = statisticsBetween(*a, *b);
            // The text is given a thousandth of the span as its resolution, so 2 s are told to 2
            // ms. With both cursors at one place a nanosecond stands in, as the resolution would
            // otherwise be zero.
            const double span = std::abs(*b - *a);
            note = tr("From A to B (%1), exact over every value:")
                       .arg(PlotTools::durationText(span, span > 0 ? span / 1000 : 1e-9));
            if (shown.empty()) note += " " + tr("no channel is shown.");
        } catch (const OrvikError& e) {
            // A failure goes into the note and not into a dialog, which would come up again after
            // each move of a cursor.
            note = tr("Statistics could not be read: %1").arg(QString::fromStdString(e.message()));
        }
    }
    statsNote_->setText(note);
    statsTable_->setRowCount(int(shown.size()));
    const auto time = [this](double key) { return keyText(key); };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int row = int(i);
        const ChannelStatistics& channel = shown[i].channel;
        // The table owns the items set in it and deletes the ones they replace.
        auto* label = new QTableWidgetItem(channel.name);
        label->setForeground(channel.colour);
        statsTable_->setVerticalHeaderItem(row, label);
        // The panel's title on its first row only.
        const bool firstOfPanel = i == 0 || shown[i - 1].panel != shown[i].panel;
        statsTable_->setItem(row, 0, new QTableWidgetItem(firstOfPanel ? panels_[std::size_t(shown[i].panel)].title
                                                                       : QString()));
        // The cells follow statisticsHeaders, whose titles start at column 1, because column 0
        // holds the panel.
        const QStringList cells = statisticsCells(channel, time);
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            statsTable_->setItem(row, c + 1, item);
        }
    }
}

std::optional<AnalysisWindow::CursorValue> AnalysisWindow::valueAt(const Trace& trace, double key) const {
    if (trace.channel < 0) return std::nullopt;
    try {
        const RowSource& source = *source_;
        const int column = channels_->channels()[std::size_t(trace.channel)].column;
        const std::size_t c = std::size_t(column);
        // This takes two steps: first the last row not after the key, then back from there to the
        // last row in which this channel has a value, since a row need not hold one for each
        // channel. The key returned is that row's own, so the legend tells when the value was
        // taken and not where the cursor stands.
        const auto row = lastRowAtOrBefore(source, keys_, key);
        if (!row) return std::nullopt;
        const auto at = lastValueRowAtOrBefore(source, c, nullptr, *row);
        if (!at) return std::nullopt;
        return CursorValue{double(source.value(*at, c)), keys_(source.row(*at))};
    } catch (const OrvikError&) {
        // Called at each cursor move, so a failed read leaves the cell blank instead of raising a
        // dialog.
        return std::nullopt;
    }
}

QString AnalysisWindow::keyText(double key) const {
    // As many places as a pixel of the view needs, and at least as many as the samples' spacing.
    double resolution = plot_->xAxis->range().size() / std::max(1, plot_->axisRect()->width());
    // A view of 10 s over 1000 pixels asks for 0.01 s, but samples 0.001 s apart ask for more; the
    // finer one wins, so neighbouring samples do not get the same text.
    if (spacing_ > 0) resolution = std::min(resolution, spacing_);
    return tools_->timeText(key, resolution);
}

void AnalysisWindow::legendClicked(int p, QTreeWidgetItem* item, int column) {
    Q_UNUSED(column);
    const int t = item->data(0, Qt::UserRole).toInt();
    const Trace& trace = panels_[std::size_t(p)].traces.at(std::size_t(t));
    setCurrentPanel(p);
    // A placeholder has nothing to hide, so a click offers the channels that could take its place.
    if (trace.channel < 0)
        remapMenu(p, t, QCursor::pos());
    else
        setTraceHidden(p, t, !trace.hidden);
}

void AnalysisWindow::remapMenu(int p, int t, const QPoint& at) {
    // popup returns at once, so the menu has to outlive this method; it deletes itself when it
    // closes.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString unit = panels_[std::size_t(p)].traces[std::size_t(t)].unit;
    // Channels of the same unit first.
    std::vector<const AnalysisChannel*> order;
    for (const AnalysisChannel& c : channels_->channels())
        if (c.unit == unit) order.push_back(&c);
    for (const AnalysisChannel& c : channels_->channels())
        if (c.unit != unit) order.push_back(&c);
    menu->addSection(tr("Show instead"));
    for (const AnalysisChannel* c : order) {
        // The action keeps the name, because the pointer would be lost if the list changed while
        // the menu is open.
        const QString name = c->name;
        menu->addAction(QString("%1  [%2]").arg(name, unitLabel(c->unit)), this, [this, p, t, name] { remapTrace(p, t, name); });
    }
    menu->popup(at);
}

void AnalysisWindow::legendMenu(int p, const QPoint& at) {
    QTreeWidget* legend = panels_[std::size_t(p)].legend;
    QTreeWidgetItem* item = legend->itemAt(legend->viewport()->mapFromGlobal(at));
    QMenu menu;
    if (item) {
        const int t = item->data(0, Qt::UserRole).toInt();
        const Trace& trace = panels_[std::size_t(p)].traces[std::size_t(t)];
        if (trace.channel >= 0)
            menu.addAction(trace.hidden ? tr("Show") : tr("Hide"), this,
                           [this, p, t, hidden = trace.hidden] { setTraceHidden(p, t, !hidden); });
        if (trace.channel >= 0 && channels_->channels()[std::size_t(trace.channel)].kind == ChannelKind::Digital) {
            QAction* bits = menu.addAction(tr("One Bit per Lane"), this, [this, p, t, on = trace.bits] { setTraceBits(p, t, !on); });
            bits->setCheckable(true);
            bits->setChecked(trace.bits);
        }
        menu.addAction(tr("Replace with..."), this, [this, p, t, at] { remapMenu(p, t, at); });
        QMenu* move = menu.addMenu(tr("Move to Panel"));
        for (int q = 0; q < panelCount(); ++q)
            if (q != p) move->addAction(panels_[std::size_t(q)].title, this, [this, p, t, q] { moveTrace(p, t, q); });
        // addPanel appends its panel at the end, so p and t still mean the same trace when
        // moveTrace gets them.
        move->addAction(tr("New Panel"), this, [this, p, t] { moveTrace(p, t, addPanel()); });
        menu.addAction(tr("Remove from Panel"), this, [this, p, t] { removeTrace(p, t); });
        menu.addSeparator();
    }
    menu.addAction(tr("Rename Panel..."), this, [this, p] {
        bool ok = false;
        const QString title = QInputDialog::getText(this, tr("Rename Panel"), tr("Name:"), QLineEdit::Normal,
                                                    panels_[std::size_t(p)].title, &ok);
        if (ok) renamePanel(p, title);
    });
    menu.addAction(tr("Remove Panel"), this, [this, p] { removePanel(p); });
    // The chosen action runs inside exec and may rebuild, which replaces this legend and its rows.
    // Nothing after this line may use legend or item.
    menu.exec(at);
}

void AnalysisWindow::plotMenu(const QPoint& at) {
    const int p = panelAt(at);
    if (p >= 0) setCurrentPanel(p);
    QMenu menu;
    menu.addAction(back_);
    menu.addAction(forward_);
    menu.addAction(&navigation_->fitAction());
    menu.addAction(autoscale_);
    menu.addSeparator();
    menu.addAction(tr("Add Panel"), this, [this] { setCurrentPanel(addPanel()); });
    if (p >= 0) {
        menu.addAction(tr("Remove Panel"), this, [this, p] { removePanel(p); });
        menu.addAction(tr("Move Panel Up"), this, [this, p] { movePanel(p, p - 1); });
        menu.addAction(tr("Move Panel Down"), this, [this, p] { movePanel(p, p + 1); });
        // The panel's digital channels, all one bit per lane or none.
        bool digital = false, allBits = true;
        for (const Trace& trace : panels_[std::size_t(p)].traces)
            if (trace.channel >= 0 && channels_->channels()[std::size_t(trace.channel)].kind == ChannelKind::Digital) {
                // The entry is checked only if each digital channel of the panel is shown in
                // lanes. With some of them in lanes it is clear, and choosing it puts the rest in
                // lanes too.
                digital = true;
                allBits = allBits && trace.bits;
            }
        if (digital) {
            QAction* bits = menu.addAction(tr("Digital Channels One Bit per Lane"), this,
                                           [this, p, on = allBits] { setPanelBits(p, !on); });
            bits->setCheckable(true);
            bits->setChecked(allBits);
        }
    }
    menu.addSeparator();
    menu.addAction(&navigation_->saveAction());
    menu.addAction(&navigation_->copyAction());
    menu.exec(plot_->mapToGlobal(at));
}

// Draws the strip anew: the first available channel of each panel over the whole recording, with a
// rectangle for the current view on top. rebuild calls it because the first channels may have
// changed, and a resize of the plot because the margins have.
void AnalysisWindow::updateOverview() {
    overview_->clearGraphs();
    // This also deletes the rectangle behind overviewView_. Nothing before the new one is made
    // below may move the main time axis, whose handler uses that pointer.
    overview_->clearItems();
    overview_->xAxis->setVisible(false);
    overview_->yAxis->setVisible(false);
    overview_->axisRect()->setAutoMargins(QCP::msNone);
    alignOverview();
    overview_->xAxis->setRange(allLower_, allUpper_);
    overview_->yAxis->setRange(-0.05, 1.05);
    // The first channel of each panel, each scaled to the strip's height.
    const RowSource& source = *source_;
    const PixelColumns columns{allLower_, allUpper_, 400, allLower_, allUpper_, 1};
    for (const Panel& panel : panels_) {
        const auto first = std::find_if(panel.traces.begin(), panel.traces.end(), [](const Trace& t) { return t.channel >= 0; });
        if (first == panel.traces.end()) continue;
        const AnalysisChannel& channel = channels_->channels()[std::size_t(first->channel)];
        std::vector<LodPoint> points;
        const auto cached = points_.find(channel.column);
        // A positive width says that the points were really fetched; an entry may exist without
        // them.
        if (cached != points_.end() && cached->second->wholeWidth > 0) {
            // The panels' points over every key serve the strip too.
            points = cached->second->whole;
        } else {
            try {
                points = lodPoints(source, std::size_t(channel.column), nullptr, keys_, columns);
            } catch (const OrvikError&) {
                continue;
            }
        }
        double lo = 0, hi = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            lo = i ? std::min(lo, points[i].value) : points[i].value;
            hi = i ? std::max(hi, points[i].value) : points[i].value;
        }
        // With values from 2 to 6 a 3 becomes 0.25. A level channel has no spread to divide by and
        // runs along the middle.
        for (LodPoint& p : points) p.value = hi > lo ? (p.value - lo) / (hi - lo) : 0.5;
        QCPGraph* graph = overview_->addGraph();
        graph->setPen(QPen(channel.colour, 1));
        setPoints(*graph, points);
    }
    overviewView_ = new QCPItemRect(overview_);
    overviewView_->setPen(QPen(QColor(40, 40, 40)));
    overviewView_->setBrush(QColor(30, 100, 200, 40));
    overviewView_->topLeft->setCoords(plot_->xAxis->range().lower, 1.05);
    overviewView_->bottomRight->setCoords(plot_->xAxis->range().upper, -0.05);
    overviewTimer_->start();
}

// --- Zoom history ---

void AnalysisWindow::noteRange() {
    settle_->stop();
    const QCPRange r = plot_->xAxis->range();
    const std::pair<double, double> range{r.lower, r.upper};
    // Returning to a view already at this position adds nothing.
    if (!history_.empty() && history_[at_] == range) return;
    // Views ahead of the present one are dropped: with three views noted and the second shown, a
    // new view takes the third one's place, and forward has nowhere to go.
    if (!history_.empty()) history_.resize(at_ + 1);
    history_.push_back(range);
    at_ = history_.size() - 1;
    back_->setEnabled(canGoBack());
    forward_->setEnabled(canGoForward());
}

void AnalysisWindow::settleView() {
    noteRange();
}

void AnalysisWindow::showRange(const QCPRange& range) {
    settle_->stop();
    plot_->xAxis->setRange(range);
    // setRange has just started the timer again through rangeChanged. Stopping it keeps a view
    // taken from the history from being noted as a new one.
    settle_->stop();
    back_->setEnabled(canGoBack());
    forward_->setEnabled(canGoForward());
    replot();
}

void AnalysisWindow::back() {
    // A view that has not settled yet is noted first, so that forward can return to it.
    if (settle_->isActive()) noteRange();
    if (!canGoBack()) return;
    --at_;
    showRange(QCPRange(history_[at_].first, history_[at_].second));
}

void AnalysisWindow::forward() {
    // Noting an unsettled view drops those ahead of it, so after a fresh pan there is nothing to
    // go forward to.
    if (settle_->isActive()) noteRange();
    if (!canGoForward()) return;
    ++at_;
    showRange(QCPRange(history_[at_].first, history_[at_].second));
}

// --- Layouts ---

std::int64_t AnalysisWindow::nanosOfKey(double key) const {
    const std::int64_t origin = keys_.origin ? nanosSinceEpoch(*keys_.origin) : 0;
    return origin + std::int64_t(std::llround(key * 1e9));
}

double AnalysisWindow::keyOfNanos(std::int64_t nanos) const {
    // The subtraction is done in whole numbers, because nanoseconds since 1970 are about 1.7e18,
    // far beyond the 2^53 up to which a double holds each integer. The difference is small enough
    // to convert well.
    if (keys_.origin) return double(nanos - nanosSinceEpoch(*keys_.origin)) / 1e9;
    // Without an origin, seconds and remainder are converted apart for the same reason: 2500000000
    // becomes 2 plus 0.5.
    const std::int64_t seconds = nanos / 1000000000, rest = nanos % 1000000000;
    return double(rest) / 1000000000.0 + double(seconds);
}

AnalysisLayout AnalysisWindow::layout() const {
    AnalysisLayout out;
    for (const Panel& panel : panels_) {
        LayoutPanel p{panel.title, {}};
        // Missing channels are written too, with the name and unit they came with, so a layout
        // opened on a recording without them can be saved without loss.
        for (const Trace& t : panel.traces) p.channels.push_back({t.name, t.unit, t.hidden, t.bits});
        out.panels.push_back(std::move(p));
    }
    const QCPRange r = plot_->xAxis->range();
    out.range = TimeSpan{nanosOfKey(r.lower), nanosOfKey(r.upper)};
    if (const auto k = tools_->cursor().fixedKey()) out.fixedCursor = nanosOfKey(*k);
    if (const auto k = tools_->cursor().followingKey()) out.followingCursor = nanosOfKey(*k);
    switch (tools_->timeAxisMode()) {
        case TimeAxisMode::AbsoluteSeconds: out.timeAxis = "absolute"; break;
        case TimeAxisMode::RelativeToStart: out.timeAxis = "relative"; break;
        case TimeAxisMode::DateAndTime: out.timeAxis = "utc"; break;
    }
    // The channels made here come first, then the entries that restoreDerived could not make, just
    // as they were read. A layout that passes through a recording it does not fit thus keeps all
    // its definitions.
    for (const Derived& d : derivedChannels_)
        out.derived.append(QJsonObject{{"name", d.name}, {"expression", d.expression}, {"unit", d.unit}});
    for (const QJsonValue& kept : derived_) out.derived.append(kept);
    return out;
}

// The order counts: the time mode comes first, as it decides what a key means; derived channels
// come next, so that panels can find them by name; then the panels; and at the end the range and
// the cursors, turned into the new keys. Text other than "relative" or "utc" means absolute
// seconds.
void AnalysisWindow::applyLayout(const AnalysisLayout& layout) {
    const TimeAxisMode mode = layout.timeAxis == "relative" ? TimeAxisMode::RelativeToStart
                              : layout.timeAxis == "utc"    ? TimeAxisMode::DateAndTime
                                                            : TimeAxisMode::AbsoluteSeconds;
    if (mode != tools_->timeAxisMode()) tools_->setTimeAxisMode(mode);
    // A window not shown yet takes the mode without drawing: the keys follow it here.
    if (int(mode) != keysMode_) keysChanged();
    restoreDerived(layout.derived);
    // The old panels go only now, because restoreDerived may draw a preview in the current one.
    panels_.clear();
    for (const LayoutPanel& lp : layout.panels) {
        Panel panel;
        panel.title = lp.title.isEmpty() ? tr("Panel %1").arg(panelCount() + 1) : lp.title;
        for (const LayoutChannel& lc : lp.channels) {
            const AnalysisChannel* c = channels_->find(lc.name);
            // A channel the recording lacks keeps its place, name and unit.
            panel.traces.push_back({lc.name, c ? c->unit : lc.unit, c ? int(c - channels_->channels().data()) : -1,
                                    lc.hidden, nullptr, lc.bits, {}});
        }
        panels_.push_back(std::move(panel));
    }
    if (panels_.empty()) panels_.push_back({tr("Panel 1"), {}, nullptr, {}, nullptr});
    current_ = 0;
    // The whole recording is shown first, and remains so if the layout has no range.
    rebuild(true);
    if (layout.range) showRange(QCPRange(keyOfNanos(layout.range->from), keyOfNanos(layout.range->to)));
    noteRange();
    PlotCursor& cursor = tools_->cursor();
    // After the reset, click sets the fixed cursor and follow the moving one; a cursor the layout
    // lacks stays unset.
    cursor.reset();
    if (layout.fixedCursor) cursor.click(keyOfNanos(*layout.fixedCursor));
    if (layout.followingCursor) cursor.follow(keyOfNanos(*layout.followingCursor));
    updateLegends();
}

void AnalysisWindow::saveLayout(const QString& path) {
    const QByteArray json = layout().toJson();
    saveFile(path, [&](QIODevice& device) { writeAll(device, json.constData(), std::size_t(json.size())); });
    // Reached only when the saving has not thrown, so a failed file does not enter the recent
    // list.
    rememberLayout(path);
}

void AnalysisWindow::openLayout(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw OrvikError("could not open " + path.toStdString() + ": " + file.errorString().toStdString());
    // The text is parsed completely before anything is applied. A file that is no layout therefore
    // throws with the window unchanged, and is not remembered either.
    applyLayout(AnalysisLayout::fromJson(file.readAll()));
    rememberLayout(path);
}

QStringList AnalysisWindow::recentLayouts() const {
    return QSettings().value(recentKey).toStringList();
}

// Puts the path at the front of the list and cuts the list at eight. The path is made absolute
// first, so that one file named in two ways appears once.
void AnalysisWindow::rememberLayout(const QString& path) {
    QStringList recent = recentLayouts();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > recentCount) recent.removeLast();
    QSettings().setValue(recentKey, recent);
}

void AnalysisWindow::fillRecentMenu() {
    recentMenu_->clear();
    const QStringList recent = recentLayouts();
    for (const QString& path : recent)
        recentMenu_->addAction(QFileInfo(path).fileName(), this,
                               [this, path] { guarded(tr("Open Layout"), [this, path] { openLayout(path); }); })
            ->setToolTip(path);
    recentMenu_->setEnabled(!recent.isEmpty());
}

// --- Image ---

void AnalysisWindow::exportImage(const QString& path, const QSize& chosen) {
    const QSize size = chosen.isEmpty() ? plot_->size() : chosen;
    // The picture carries a legend of its own: the side lists are not part of it.
    QCPLegend& legend = *plot_->legend;
    // Each shown channel once, named with its unit; a channel shown bit by bit by its first lane.
    QStringList names;
    // The names are noted by graph number, as the loop below adds the unit to some of them for the
    // picture.
    for (int g = 0; g < plot_->graphCount(); ++g) names << plot_->graph(g)->name();
    for (const Panel& p : panels_)
        for (const Trace& t : p.traces) {
            QCPGraph* graph = t.graph ? t.graph : t.lanes.empty() ? nullptr : t.lanes.front();
            if (!graph || !graph->visible()) continue;
            graph->addToLegend();
            if (!t.lanes.empty())
                graph->setName(tr("%1 [bits]").arg(t.name));
            else if (!t.unit.isEmpty())
                graph->setName(QString("%1 [%2]").arg(t.name, t.unit));
        }
    legend.setVisible(true);
    QFont f = legend.font();
    f.setPointSize(8);
    legend.setFont(f);
    legend.setBrush(QColor(255, 255, 255, 220));
    QByteArray bytes;
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool ok = false;
    if (suffix == "pdf") {
        // savePdf writes to a file by name, so the PDF goes to a temporary directory and is read
        // back. All three formats thus reach the chosen path through the same saveFile call.
        const QTemporaryDir dir;
        const QString file = dir.filePath("plot.pdf");
        QFile pdf(file);
        ok = dir.isValid() && plot_->savePdf(file, size.width(), size.height()) && pdf.open(QIODevice::ReadOnly);
        if (ok) bytes = pdf.readAll();
    } else if (suffix == "svg") {
        // Lines and text as they are, the wide pens included.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(windowTitle());
        QCPPainter painter;
        ok = painter.begin(&svg);
        if (ok) {
            // The vector mode makes WideGraph hand over the wide pen itself, and without caching
            // the labels are drawn as text and not as stored pixels.
            painter.setMode(QCPPainter::pmVectorized);
            painter.setMode(QCPPainter::pmNoCaching);
            plot_->toPainter(&painter, size.width(), size.height());
            ok = painter.end();
        }
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ok = plot_->toPixmap(size.width(), size.height()).save(&buffer, "PNG");
    }
    // This removes the entries of the legend and not the graphs they stand for.
    legend.clearItems();
    legend.setVisible(false);
    for (int g = 0; g < plot_->graphCount(); ++g) plot_->graph(g)->setName(names.value(g));
    replot();
    // Thrown only after the plot has its screen state back.
    if (!ok) throw OrvikError("the panels could not be drawn as " + suffix.toUpper().toStdString());
    saveFile(path, [&](QIODevice& device) { writeAll(device, bytes.constData(), std::size_t(bytes.size())); });
}

// --- Events ---

bool AnalysisWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto dropTarget = [this, watched](const QPoint& pos) -> QPoint {
        // A drop on a legend counts as one on its panel.
        for (int p = 0; p < panelCount(); ++p) {
            const Panel& panel = panels_[std::size_t(p)];
            if (panel.legend && watched == panel.legend->viewport() && panel.rect) return panel.rect->outerRect().center();
        }
        return pos;
    };
    const bool dropSite = watched == plot_ || (qobject_cast<QWidget*>(watched) && watched->parent() &&
                                               dynamic_cast<LegendList*>(watched->parent()));
    if (dropSite) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* e = static_cast<QDragMoveEvent*>(event);
                if (e->mimeData()->hasFormat(channelMimeType) || e->mimeData()->hasFormat(traceMimeType)) {
                    // A channel from the list stays in the list, so its drag copies; a trace
                    // leaves its panel, so its drag moves.
                    e->setDropAction(e->mimeData()->hasFormat(traceMimeType) ? Qt::MoveAction : Qt::CopyAction);
                    e->accept();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* e = static_cast<QDropEvent*>(event);
                const QMimeData* mime = e->mimeData();
                const QPoint pos = dropTarget(e->pos());
                // The call is queued because dropChannels rebuilds, which deletes the very legend
                // that may be handling this drop. The mime data belongs to the drag and may be
                // gone by then, so its contents are copied and put into a new object there.
                QMetaObject::invokeMethod(this, [this, pos, names = channelNamesIn(*mime),
                                                 trace = mime->data(traceMimeType)] {
                    QMimeData copy;
                    if (!names.isEmpty()) copy.setData(channelMimeType, names.join('\n').toUtf8());
                    if (!trace.isEmpty()) copy.setData(traceMimeType, trace);
                    dropChannels(copy, pos);
                }, Qt::QueuedConnection);
                e->acceptProposedAction();
                return true;
            }
            default:
                break;
        }
    }
    if (watched == plot_) {
        if (event->type() == QEvent::MouseButtonPress) {
            // The press is only looked at, to make the panel current, and still reaches the plot.
            const int p = panelAt(static_cast<QMouseEvent*>(event)->pos());
            if (p >= 0 && p != current_) setCurrentPanel(p);
        } else if (event->type() == QEvent::Wheel) {
            // A zoom of values alone (over a value axis) is the user's own scale: autoscale yields.
            const auto* e = static_cast<QWheelEvent*>(event);
            const QPoint pos = e->position().toPoint();
            const int p = panelAt(pos);
            if (p >= 0 && !(e->modifiers() & Qt::ControlModifier)) {
                // The inner rectangle is the drawing area without its axes: left or right of it,
                // and not below its lower edge, lie the value axes.
                const QRect inner = panels_[std::size_t(p)].rect->rect();
                if ((pos.x() < inner.left() || pos.x() > inner.right()) && pos.y() <= inner.bottom())
                    autoscale_->setChecked(false);
                // The wheel over the value axes on the right zooms values alone too.
                if (pos.x() > inner.right() && pos.y() <= inner.bottom())
                    panels_[std::size_t(p)].rect->setRangeZoom(Qt::Vertical);
            }
        } else if (event->type() == QEvent::Resize) {
            // The filter sees the event before the plot has taken its new size, so the strip is
            // aligned from a queued call.
            QMetaObject::invokeMethod(this, [this] { updateOverview(); }, Qt::QueuedConnection);
        }
    }
    if (watched == overview_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->buttons() & Qt::LeftButton) {
            const double centre = overview_->xAxis->pixelToCoord(e->pos().x());
            const double half = plot_->xAxis->range().size() / 2;
            // In a recording from 0 to 100 with a view 20 wide, a click at 5 gives -5, which
            // becomes 0, and a click at 95 gives 85, which becomes 80. A view wider than the
            // recording would turn the two bounds around; min and max keep them in the order
            // std::clamp requires.
            const double lower = std::clamp(centre - half, std::min(allLower_, allUpper_ - 2 * half),
                                            std::max(allLower_, allUpper_ - 2 * half));
            plot_->xAxis->setRange(lower, lower + 2 * half);
            // Queued, so that several mouse moves in a row share one replot.
            plot_->replot(QCustomPlot::rpQueuedReplot);
            return true;
        }
    }
    if ((watched == channelView_ || watched == filterBox_) && event->type() == QEvent::KeyPress) {
        const auto* e = static_cast<QKeyEvent*>(event);
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        if (watched == channelView_ && enter) {
            addSelectedChannels();
            return true;
        }
        if (watched == filterBox_ && enter) {
            QStringList names;
            for (int r = 0; r < filter_->rowCount(); ++r) names << filter_->index(r, ChannelListModel::Name).data().toString();
            // Without a filter text Enter would put every channel into the panel, so it does
            // nothing then.
            if (!filterBox_->text().trimmed().isEmpty()) addChannels(current_, names);
            return true;
        }
        // Down leads from the filter box to the first channel found, so that the keyboard alone
        // will do.
        if (watched == filterBox_ && e->key() == Qt::Key_Down) {
            channelView_->setFocus();
            if (filter_->rowCount() > 0) channelView_->setCurrentIndex(filter_->index(0, 0));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Derived channels ---

const AnalysisWindow::Derived* AnalysisWindow::derivedOf(int column) const {
    const std::size_t own = recording_->rows->channelCount();
    if (column < 0 || std::size_t(column) < own) return nullptr;
    const std::size_t i = std::size_t(column) - own;
    return i < derivedChannels_.size() ? &derivedChannels_[i] : nullptr;
}

bool AnalysisWindow::isDerived(const AnalysisChannel& channel) const {
    return derivedOf(channel.column) != nullptr;
}

// Must follow each change to derivedChannels_. It makes the row source anew, with the computed
// columns after the recording's own, or goes back to the recording's rows when there are none.
void AnalysisWindow::sourceChanged() {
    if (derivedChannels_.empty()) {
        source_ = recording_->rows;
    } else {
        std::vector<std::shared_ptr<const ComputedColumn>> computed;
        for (const Derived& d : derivedChannels_) computed.push_back(d.column);
        source_ = std::make_shared<const RowSource>(recording_->rows, std::move(computed));
    }
    // Points are kept by column number, and after an edit or a removal the same number can stand
    // for other values.
    points_.clear();
    drawnWidth_ = -1;
}

namespace {

// A derived channel's column under a new name, its expression kept: the same values and index.
class RenamedColumn : public ComputedColumn {
public:
    // Renaming a channel twice wraps one of these in another; the calls pass through to the column
    // that computes.
    RenamedColumn(std::shared_ptr<const ComputedColumn> column, std::string name)
        : column_(std::move(column)), name_(std::move(name)) {}
    const std::string& name() const override { return name_; }
    const RecordingIndex& index() const override { return column_->index(); }
    void computePage(std::size_t p, const RowBlockView& rows, float* values, std::uint64_t* has) const override {
        column_->computePage(p, rows, values, has);
    }

private:
    std::shared_ptr<const ComputedColumn> column_;
    std::string name_;
};

}  // namespace

// Checks a definition without computing anything, and throws DeriveError if the name is taken.
// During an edit, skip is the channel's present name, which it may of course keep; for a new
// channel it is empty.
DerivedDefinition AnalysisWindow::checkedDerived(const QString& name, const QString& expression,
                                                 const QString& skip) const {
    QStringList taken;
    for (const AnalysisChannel& c : channels_->channels())
        if (c.name != skip) taken << c.name;
    // Put together before the name is tested, because the error carries the text along.
    const QString text = derivedDefinitionText(name.trimmed(), expression);
    if (taken.contains(name.trimmed()))
        throw DeriveError("a channel named \"" + name.trimmed().toStdString() + "\" is already there",
                          text.toStdString(), 0);
    const DerivedDefinition definition = parseDerivedDefinition(text.toStdString());
    // Bound to the recording's channels here, so that one naming none fails before any pass.
    DerivedChannel(definition, recording_->rows->channelNames());
    return definition;
}

namespace {

// What the pass of a derived channel over a recording read on demand has made so far, drawn in a
// panel on a value axis of its own while the pass runs (each page's smallest and largest value at
// the times of its first and last values), and taken away when the pass ends, however it ends.
class DerivedPreview {
public:
    // Holds an axis and a graph inside the given panel and a reference to the caller's keys. It
    // must therefore be gone before the panel's rect is, and no rebuild may run while it lives,
    // since that deletes its graph.
    DerivedPreview(QCustomPlot& plot, QCPAxisRect& panel, const QString& name, const QColor& colour, const RowKeys& keys)
        : plot_(plot), keys_(keys) {
        axis_ = panel.addAxis(QCPAxis::atRight);
        axis_->setLabel(name);
        graph_ = plot.addGraph(panel.axis(QCPAxis::atBottom), axis_);
        graph_->setName(QObject::tr("%1 (computing...)").arg(name));
        graph_->setPen(QPen(colour, 1));
        graph_->setAdaptiveSampling(true);
    }
    ~DerivedPreview() {
        // The graph goes before the axis it is drawn on.
        plot_.removeGraph(graph_);
        if (QCPAxisRect* panel = axis_->axisRect()) panel->removeAxis(axis_);
        plot_.replot(QCustomPlot::rpQueuedReplot);
    }
    DerivedPreview(const DerivedPreview&) = delete;
    DerivedPreview& operator=(const DerivedPreview&) = delete;

    void add(const DerivedColumn::PageDone& done) {
        // A page without a single value has no times to draw at.
        if (!done.any) return;
        // A page from 3 s to 4 s with values between -1 and 5 adds the points (3, -1) and (4, 5).
        // The line shows how far the values spread, not when the extremes occurred.
        keys_pending_.push_back(keys_(done.first));
        values_pending_.push_back(done.min);
        keys_pending_.push_back(keys_(done.last));
        values_pending_.push_back(done.max);
    }
    // Draws what came since the last time.
    void show() {
        if (keys_pending_.isEmpty()) return;
        // The last argument says that the keys are in order already, so pages have to be added in
        // the order of time.
        graph_->addData(keys_pending_, values_pending_, true);
        keys_pending_.clear();
        values_pending_.clear();
        // The axis may shrink as well as grow, and is fitted to the part of the recording in view.
        graph_->rescaleValueAxis(false, true);
        plot_.replot(QCustomPlot::rpQueuedReplot);
    }
    const QCPGraph& graph() const { return *graph_; }

private:
    QCustomPlot& plot_;
    const RowKeys& keys_;
    QCPAxis* axis_ = nullptr;
    QCPGraph* graph_ = nullptr;
    QVector<double> keys_pending_, values_pending_;
};

}  // namespace

// Checks the definition and then computes the column over the recording's own rows, not over
// source_. An expression can therefore name the recording's channels, but not another derived one.
// It changes no list; the callers store the column it returns.
std::shared_ptr<const ComputedColumn> AnalysisWindow::makeDerived(const QString& name, const QString& expression,
                                                                  const QString& skip) {
    const RowSource& source = *recording_->rows;
    const DerivedDefinition definition = checkedDerived(name, expression, skip);
    // A table held as a whole is computed at once, with neither dialog nor preview.
    if (source.wholeTable()) return DerivedColumn::make(source, definition);
    // Read page by page from the file: a progress dialog, with Cancel.
    QProgressDialog progress(tr("Computing %1...").arg(name.trimmed()), tr("Cancel"), 0, 1000, this);
    progress.setWindowTitle(tr("New Derived Channel"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    // Until it is made, the channel as far as the pass has gone, in the current panel: drawn after
    // the first page and then four times a second.
    std::unique_ptr<DerivedPreview> preview;
    if (current_ >= 0 && current_ < panelCount() && panels_[std::size_t(current_)].rect)
        preview = std::make_unique<DerivedPreview>(*plot_, *panels_[std::size_t(current_)].rect, name.trimmed(),
                                                   channelColour(int(channels_->channels().size())), keys_);
    QElapsedTimer shown;
    bool first = true;
    return DerivedColumn::make(
        source, definition, false,
        [&](double fraction) {
            // A fraction of 0.25 sets the bar to 250 of 1000. processEvents lets the dialog
            // repaint and receive the click on Cancel, and the false returned then asks the pass
            // to stop.
            progress.setValue(int(fraction * 1000));
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        },
        [&](const DerivedColumn::PageDone& done) {
            if (!preview) return;
            preview->add(done);
            // first is tested ahead of the clock, which is not started until the first page has
            // been drawn.
            if (first || shown.elapsed() >= 250) {
                preview->show();
                if (previewShown_) previewShown_(preview->graph());
                first = false;
                shown.start();
            }
        });
}

void AnalysisWindow::addDerivedChannel(const QString& name, const QString& expression, const QString& unit) {
    // This comes before any change: a taken name, a faulty expression or a cancelled pass throws
    // here and leaves the window as it was.
    auto column = makeDerived(name, expression, {});
    // The number is taken before the push: 10 columns of the recording and 2 derived ones make the
    // new one column 12.
    const int at = int(recording_->rows->channelCount() + derivedChannels_.size());
    derivedChannels_.push_back({name.trimmed(), expression, unit.trimmed(), std::move(column)});
    // The new row source has to be there before the list offers the channel, so that its column
    // can be read from the start.
    sourceChanged();
    const Derived& added = derivedChannels_.back();
    channels_->addChannel({added.name, ChannelKind::Analog, added.unit,
                           channelColour(int(channels_->channels().size())), at});
}

void AnalysisWindow::editDerivedChannel(const QString& old, const QString& name, const QString& expression,
                                        const QString& unit) {
    const AnalysisChannel* channel = channels_->find(old);
    if (!channel || !isDerived(*channel)) throw OrvikError("there is no derived channel named \"" + old.toStdString() + "\"");
    // The position in the list is noted because traces refer to it; the entry is replaced in its
    // place, keeping its colour and column, so they stay valid.
    const int listed = int(channel - channels_->channels().data());
    AnalysisChannel edited = *channel;
    Derived& d = derivedChannels_[std::size_t(edited.column) - recording_->rows->channelCount()];
    std::shared_ptr<const ComputedColumn> column;
    if (expression == d.expression) {
        // The same values: no pass over the recording for a new name or unit.
        checkedDerived(name, expression, old);
        column = name.trimmed() == d.name ? d.column
                                          : std::make_shared<const RenamedColumn>(d.column, name.trimmed().toStdString());
    } else {
        column = makeDerived(name, expression, old);
    }
    // Reached only when the new column has been made; an error or a cancel leaves the old
    // definition in force.
    d = {name.trimmed(), expression, unit.trimmed(), std::move(column)};
    sourceChanged();
    edited.name = d.name;
    edited.unit = d.unit;
    channels_->setChannel(listed, edited);
    // Its traces follow: name and unit (the unit picks the value axis).
    for (Panel& panel : panels_)
        for (Trace& trace : panel.traces)
            if (trace.channel == listed) {
                trace.name = d.name;
                trace.unit = d.unit;
            }
    rebuild();
    updateOverview();
}

void AnalysisWindow::removeDerivedChannel(const QString& name) {
    const AnalysisChannel* channel = channels_->find(name);
    if (!channel || !isDerived(*channel)) return;
    // Position and column are copied now, as the pointer is not good beyond the removal from the
    // list.
    const int listed = int(channel - channels_->channels().data());
    const int column = channel->column;
    derivedChannels_.erase(derivedChannels_.begin() + std::ptrdiff_t(std::size_t(column) - recording_->rows->channelCount()));
    sourceChanged();
    // Out of every panel; the entries after it in the list, and the columns after its, move up one.
    for (Panel& panel : panels_) {
        std::vector<Trace> kept;
        for (Trace& trace : panel.traces) {
            // With entry 5 removed, a trace on 5 goes, one on 7 becomes 6 and one on 3 stays. A
            // missing channel's -1 is never greater and stays as well.
            if (trace.channel == listed) continue;
            if (trace.channel > listed) --trace.channel;
            kept.push_back(trace);
        }
        panel.traces = std::move(kept);
    }
    channels_->removeChannel(listed);
    for (int i = 0; i < int(channels_->channels().size()); ++i) {
        AnalysisChannel c = channels_->channels()[std::size_t(i)];
        // The derived columns after the removed one have moved down by one in the new row source,
        // and the entries must follow. The recording's own columns have smaller numbers and are
        // not touched.
        if (c.column > column) {
            --c.column;
            channels_->setChannel(i, c);
        }
    }
    rebuild();
    updateOverview();
}

void AnalysisWindow::newDerivedChannel() {
    QStringList names;
    for (const AnalysisChannel& c : channels_->channels()) names << c.name;
    DerivedChannelDialog dialog(names, this);
    if (dialog.exec() != QDialog::Accepted) return;
    guarded(tr("New Derived Channel"), [&] {
        // The inner handlers run before guarded sees the exception: a DeriveError is passed on
        // with its fuller description, and a cancelled pass ends without a message.
        try {
            addDerivedChannel(dialog.name(), dialog.expression(), dialog.unit());
        } catch (const DeriveError& e) {
            throw OrvikError(e.describe());
        } catch (const CancelledError&) {
            return;  // the user's own choice: nothing to tell
        }
        addChannels(current_, {dialog.name()});
    });
}

void AnalysisWindow::editDerivedChannelAsked(const QString& name) {
    const AnalysisChannel* channel = channels_->find(name);
    // A name that has gone from the list, or is not a derived channel, ends the method without a
    // dialog.
    const Derived* d = channel ? derivedOf(channel->column) : nullptr;
    if (!d) return;
    // The channel's own name is left out of those handed to the dialog.
    QStringList names;
    for (const AnalysisChannel& c : channels_->channels())
        if (c.name != name) names << c.name;
    DerivedChannelDialog dialog(names, this);
    dialog.setWindowTitle(tr("Edit Derived Channel"));
    dialog.fill(d->name, d->expression, d->unit);
    if (dialog.exec() != QDialog::Accepted) return;
    guarded(tr("Edit Derived Channel"), [&] {
        try {
            editDerivedChannel(name, dialog.name(), dialog.expression(), dialog.unit());
        } catch (const DeriveError& e) {
            throw OrvikError(e.describe());
        } catch (const CancelledError&) {
            return;  // the channel stays as it was
        }
    });
}

void AnalysisWindow::restoreDerived(const QJsonArray& entries) {
    // From here on this holds the entries of the layout that could not be made; layout() writes
    // them out again.
    derived_ = QJsonArray();
    QStringList problems;
    for (const QJsonValue& entry : entries) {
        const QJsonObject o = entry.toObject();
        const QString name = o["name"].toString(), expression = o["expression"].toString();
        // One made before (by this layout or by hand) stays as it is.
        if (const AnalysisChannel* c = channels_->find(name); c && isDerived(*c)) continue;
        try {
            // Thrown to be caught just below, so that an incomplete entry is kept and reported
            // like any other.
            if (name.isEmpty() || expression.isEmpty()) throw OrvikError("a derived channel needs a name and an expression");
            addDerivedChannel(name, expression, o["unit"].toString());
        } catch (const DeriveError& e) {
            // The definition is kept although it does not work with this recording, and the loop
            // goes on with the next one. The two special errors are caught ahead of OrvikError, so
            // that each gets its own treatment: a cancelled channel is kept without being
            // reported.
            derived_.append(entry);
            problems << QString::fromStdString(e.describe());
        } catch (const CancelledError&) {
            derived_.append(entry);
        } catch (const OrvikError& e) {
            derived_.append(entry);
            problems << QString::fromStdString(e.message());
        }
    }
    // The problems are collected and shown in one dialog at the end, not one for each channel.
    if (!problems.isEmpty())
        dialogs_->showError(this, tr("Open Layout"), tr("Derived channels not made:\n%1").arg(problems.join('\n')));
}

