// The analysis window: a large plot of any channels of the open recording, in panels the user
// fills from a searchable channel list (drag, Enter or double-click). The panels are stacked axis
// rectangles of one plot sharing the time axis, so that the main plot's navigation, time axis
// modes and cursors (plot/) serve them unchanged; each panel has one value axis per unit and a
// legend beside it that reads the channels' exact values at the cursors. Everything is read
// through the recording's row source, the points through the level-of-detail generator, so a
// recording read on demand is shown as one held whole.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/analysis_channels.h"
#include "analysis/analysis_layout.h"
#include "plot/cursor_statistics.h"
#include "plot/lod_points.h"

class QAction;
class QCPAbstractItem;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemRect;
class QCPMarginGroup;
class QCPRange;
class QCustomPlot;
class QDockWidget;
class QLabel;
class QTableWidget;
class QLineEdit;
class QMenu;
class QMimeData;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class PlotNavigation;
class PlotTools;
class UserDialogs;
class ComputedColumn;
struct DerivedDefinition;
class RowSource;
struct OpenRecording;

class AnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    // One channel of a panel; channel is null for a placeholder (a layout's channel the recording
    // lacks), which keeps its name and unit until it is remapped.
    struct Trace {
        QString name;
        QString unit;
        int channel = -1;  // in the channel list
        bool hidden = false;
        QCPGraph* graph = nullptr;  // null for a placeholder and for a channel shown bit by bit
        // A digital channel shown one bit per lane, on a value axis of its own labelled by bit
        // number: lanes holds a graph (steps) per bit, lowest first.
        bool bits = false;
        std::vector<QCPGraph*> lanes;
    };
    struct Panel {
        QString title;
        std::vector<Trace> traces;
        QCPAxisRect* rect = nullptr;
        std::vector<std::pair<QString, QCPAxis*>> axes;  // per unit, in order of first use
        QTreeWidget* legend = nullptr;
    };
    // A channel's value at a cursor: its last sample at or before the cursor's time, and that
    // sample's own time (key).
    struct CursorValue {
        double value = 0;
        double key = 0;
    };

    // dialogs answers the window's file questions and tells of failures.
    AnalysisWindow(std::shared_ptr<const OpenRecording> recording, const std::unique_ptr<UserDialogs>& dialogs,
                   QWidget* parent = nullptr);
    ~AnalysisWindow() override;

    const OpenRecording& recording() const { return *recording_; }

    // The channel list.
    ChannelListModel& channelModel() const { return *channels_; }
    ChannelFilterModel& filterModel() const { return *filter_; }
    QLineEdit& filterBox() const { return *filterBox_; }
    QTreeView& channelView() const { return *channelView_; }

    // The panels, top to bottom.
    int panelCount() const { return int(panels_.size()); }
    const Panel& panel(int p) const { return panels_.at(std::size_t(p)); }
    int currentPanel() const { return current_; }
    void setCurrentPanel(int p);
    int addPanel(const QString& title = {});
    void removePanel(int p);
    void movePanel(int from, int to);
    void renamePanel(int p, const QString& title);
    // Adds the named channels to panel p (those it shows already and unknown names are skipped).
    void addChannels(int p, const QStringList& names);
    void removeTrace(int p, int t);
    // Moves trace t of panel from to the end of panel to.
    void moveTrace(int from, int t, int to);
    void setTraceHidden(int p, int t, bool hidden);
    // Shows a digital channel one bit per lane (on) or as one line of steps (off); other channels
    // stay as they are. setPanelBits does so for every digital channel of panel p.
    void setTraceBits(int p, int t, bool on);
    void setPanelBits(int p, bool on);
    // The value axis of the lanes of trace t of panel p; null when it is not shown bit by bit.
    QCPAxis* laneAxis(int p, int t) const;
    // For the channels the filter shows (every channel when it shows all), one new panel per unit.
    void addPanelsByUnit();
    // Binds a placeholder (or any trace) to the channel of that name.
    void remapTrace(int p, int t, const QString& name);
    // The value axis of panel p for unit; null when the panel has none.
    QCPAxis* valueAxis(int p, const QString& unit) const;
    // A drop of channels at pos (plot coordinates): onto the panel there, or a new one below the
    // last. False when the drop carries no channels.
    bool dropChannels(const QMimeData& mime, const QPoint& pos);
    // The panel at pos (plot coordinates), or -1.
    int panelAt(const QPoint& pos) const;

    // Zoom history.
    void back();
    void forward();
    bool canGoBack() const { return at_ > 0; }
    bool canGoForward() const { return at_ + 1 < history_.size(); }
    // Takes the visible range into the history now (a pan or zoom does so once it rests).
    void settleView();
    // Value axes follow what is visible.
    void setAutoscale(bool on);
    bool autoscales() const;
    void autoscaleNow();

    // Derived channels: NAME=EXPR over the recording's channels, columns computed from its pages
    // as they are read (source()), whose pyramid and page statistics one pass over its rows builds
    // (with a progress dialog and Cancel for a recording read on demand); then a channel of the
    // list like any other (analog, in unit). Throws DeriveError for a definition that cannot be
    // used, CancelledError when cancelled and OrvikError when rows cannot be read.
    void addDerivedChannel(const QString& name, const QString& expression, const QString& unit);
    // Asks for one with the New Derived Channel dialog and adds it.
    void newDerivedChannel();
    // Gives the derived channel old a new name, expression and unit, made anew; its traces follow.
    // Throws as addDerivedChannel does, leaving the channel as it was.
    void editDerivedChannel(const QString& old, const QString& name, const QString& expression, const QString& unit);
    // Asks for the new definition with the dialog filled in with the channel's own, and edits it.
    void editDerivedChannelAsked(const QString& name);
    // Takes the derived channel out of the list and every panel.
    void removeDerivedChannel(const QString& name);
    // Told each time the current panel shows anew how far the pass making a derived channel of a
    // recording read on demand has come (the graph drawn meanwhile; gone when the pass ends).
    void onDerivedPreview(std::function<void(const QCPGraph&)> shown) { previewShown_ = std::move(shown); }
    // What every view of the window reads: the recording's rows, with the derived channels' columns
    // after its own when there are some.
    const RowSource& source() const { return *source_; }
    // Whether channel (of the list) is a derived one.
    bool isDerived(const AnalysisChannel& channel) const;
    QAction& newDerivedAction() const { return *newDerived_; }

    // Layouts.
    AnalysisLayout layout() const;
    void applyLayout(const AnalysisLayout& layout);
    void saveLayout(const QString& path);
    void openLayout(const QString& path);
    QStringList recentLayouts() const;

    // The panels as a picture of size (the plot's own when empty), as PNG, PDF or SVG by the
    // path's suffix.
    void exportImage(const QString& path, const QSize& size = {});

    std::optional<CursorValue> valueAt(const Trace& trace, double key) const;

    // Statistics between the cursors: every shown channel of each panel, top to bottom, exact
    // over the rows from key a to key b (either order). Throws OrvikError when rows cannot be read.
    struct TraceStatistics {
        int panel = 0, trace = 0;
        ChannelStatistics channel;
    };
    std::vector<TraceStatistics> statisticsBetween(double a, double b) const;
    // The statistics table under the panels, taken again shortly after the cursors or the shown
    // channels last changed; refreshStatistics takes it now.
    void refreshStatistics();
    QDockWidget& statisticsDock() const { return *statsDock_; }
    const QTableWidget& statisticsTable() const { return *statsTable_; }
    QString statisticsNote() const;
    // Text of a key as the time axis reads it.
    QString keyText(double key) const;

    QCustomPlot& plot() const { return *plot_; }
    QCustomPlot& overview() const { return *overview_; }
    PlotTools& tools() const { return *tools_; }
    PlotNavigation& navigation() const { return *navigation_; }
    QAction& backAction() const { return *back_; }
    QAction& forwardAction() const { return *forward_; }
    QAction& autoscaleAction() const { return *autoscale_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void addSelectedChannels();
    // Makes the plot's panels, axes, graphs and legends again from panels_; fit: fit every key.
    void rebuild(bool fit = false);
    void makeGraphs(Panel& panel, int index);
    void refreshPoints();
    void placeLegends();
    void updateLegends();
    void replot();
    QString headerTitle(int p) const;
    void alignOverview();
    void fillLegend(int p);
    void updateOverview();
    void legendClicked(int p, QTreeWidgetItem* item, int column);
    void legendMenu(int p, const QPoint& at);
    void plotMenu(const QPoint& at);
    void remapMenu(int p, int t, const QPoint& at);
    void noteRange();
    void showRange(const QCPRange& range);
    void guarded(const QString& title, const std::function<void()>& work);
    void rememberLayout(const QString& path);
    void fillRecentMenu();
    void keysChanged();
    void shareTimeAxis();
    QString timeLabel_;
    double spacing_ = 0;  // the shortest sample spacing of any channel (seconds; 0: unknown)
    QTimer* overviewTimer_ = nullptr;
    std::int64_t nanosOfKey(double key) const;
    double keyOfNanos(std::int64_t nanos) const;

    struct Points;  // the level-of-detail points of one channel
    std::shared_ptr<const OpenRecording> recording_;
    const std::unique_ptr<UserDialogs>& dialogs_;
    ChannelListModel* channels_;
    ChannelFilterModel* filter_;
    QLineEdit* filterBox_;
    QTreeView* channelView_;
    QCustomPlot* plot_;
    QCustomPlot* overview_;
    QCPItemRect* overviewView_ = nullptr;
    QWidget* legendColumn_;
    PlotTools* tools_;
    PlotNavigation* navigation_;
    QCPMarginGroup* margins_ = nullptr;
    std::vector<Panel> panels_;
    int current_ = 0;
    RowKeys keys_;
    double allLower_ = 0, allUpper_ = 1;
    std::map<int, std::unique_ptr<Points>> points_;  // by column
    double drawnLower_ = 0, drawnUpper_ = 0;  // range and width the points were taken for
    int drawnWidth_ = -1;
    std::vector<std::pair<double, double>> history_;
    std::size_t at_ = 0;
    QTimer* settle_;
    QDockWidget* statsDock_ = nullptr;
    QLabel* statsNote_ = nullptr;
    QTableWidget* statsTable_ = nullptr;
    QTimer* statsRest_ = nullptr;
    QAction* back_;
    QAction* forward_;
    QAction* autoscale_;
    QMenu* recentMenu_;
    QSize imageSize_;
    bool rebuilding_ = false;
    std::vector<QCPAbstractItem*> hints_;  // texts in empty panels
    QJsonArray derived_;  // computed channels of a layout that could not be made, kept for its next save
    // A derived channel: its column of source_ is the recording's channel count plus its place here.
    struct Derived {
        QString name, expression, unit;
        std::shared_ptr<const ComputedColumn> column;
    };
    std::vector<Derived> derivedChannels_;
    std::shared_ptr<const RowSource> source_;
    QAction* newDerived_ = nullptr;
    // The derived channel that column stands for; null for a column of the recording.
    const Derived* derivedOf(int column) const;
    // source_ made again after a change of the derived channels.
    void sourceChanged();
    // The definition of a derived channel, checked (a name taken by a channel but skip, an
    // expression that cannot be used: DeriveError).
    DerivedDefinition checkedDerived(const QString& name, const QString& expression, const QString& skip) const;
    // The column of a definition, by one pass over the recording's rows; skip: a name it may take.
    std::shared_ptr<const ComputedColumn> makeDerived(const QString& name, const QString& expression, const QString& skip);
    void restoreDerived(const QJsonArray& entries);
    int keysMode_ = -1;   // the time axis mode the keys were made for
    std::function<void(const QCPGraph&)> previewShown_;
};
