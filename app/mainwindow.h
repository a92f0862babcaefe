// The main window: structure tree and attribute table on the left, plot above the sample table on
// the right. It owns the open file, the table model and the group lists; each menu command is a
// slot that gathers input, calls one core function and shows the result.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/aboutdialog.h"
#include "common/user_dialogs.h"
#include "import/open_recording.h"
#include "plot/plot_pane.h"
#include "plot/table_menu.h"
#include "table/dataset_model.h"

namespace Ui {
class MainWindow;
}
class QAction;
class QLabel;
class QTimer;
class QTreeWidgetItem;
class CursorReadoutDock;
class QContextMenuEvent;
class QDragEnterEvent;
class QDropEvent;
class ChannelSummaryPane;
class ExportCommands;
class ImportCommand;
class SampleView;
class PlotNavigation;
class StructurePane;
class AnalysisWindow;

// Both splitters divide their column 192 : 600, the first pane the smaller.
constexpr int kSplitFirst = 192;
constexpr int kSplitSecond = 600;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Starts importing the recording at path as one transaction: on success the window shows the
    // new file, on failure the user gets a message and the window keeps what it had; either way
    // importFinished follows. False, with a message and no signal, when it cannot start (another
    // import is running).
    bool importFile(QString path);
    // Imports path if its name has a recording suffix; tells the user which suffixes are accepted
    // otherwise (and returns false). Used by the menu, the command line and dropped files.
    bool openRecording(const QString& path);
    void plotChannels(bool selectedOnly);
    // Shows a finished table in place of the current one (detach the view, swap, reattach).
    void showTable(SampleTable&& table);

    // Files of at least this many bytes open as recordings too large to hold: indexed at import,
    // their cells and plots read on demand (tests lower it to open small files so).
    void setLargeRecordingBytes(std::uint64_t bytes);
    // Where the indexes of such recordings are cached (empty: nowhere).
    void setIndexCacheFolder(const std::string& folder);
    // The open recording (null while none is), and whether it is read on demand.
    const OpenRecording* recording() const { return opened.get(); }
    const LargeRecording* largeRecording() const { return opened ? opened->large.get() : nullptr; }
    bool readsOnDemand() const { return largeRecording() != nullptr; }

    // Replaces the dialogs (tests answer them without a real dialog).
    void setDialogs(std::unique_ptr<UserDialogs> dialogs);

    QString filePath() const { return opened ? opened->path : QString(); }
    const DataSetModel& dataModel() const { return model; }
    DataSetModel& dataModel() { return model; }
    Ui::MainWindow* form() const { return ui.get(); }
    ChannelSummaryPane& summaryPane() const { return *summary; }
    // Puts the table view's selected cells on the clipboard as tab-separated text (Ctrl+C).
    void copySelection();
    AboutDialog& about() { return aboutDialog; }

    StructurePane& structurePane() { return *structure; }
    const StructurePane& structurePane() const { return *structure; }
    SampleView& samples() { return *sampleView; }
    const SampleView& samples() const { return *sampleView; }
    PlotPane& plot() { return *plotPane; }
    PlotNavigation& plotNavigation() const { return *navigation; }
    const PlotPane& plot() const { return *plotPane; }

    // Plot, Analysis Window...: the analysis window of the open recording, made when there is
    // none (one per recording; importing another closes it). Null while no recording is open.
    AnalysisWindow* openAnalysisWindow();
    AnalysisWindow* analysisWindow() const;
    QAction& analysisAction() const { return *analysisEntry; }

    // The commands of the menus; triggering a command's action runs it as the menu entry does.
    enum class Command { Import, ExportData, ExportMetadata, Exit, PlotAll, PlotSelected, About };
    QAction& action(Command command) const;  // the form's own action
    // The table's context menu, its entries running the window's commands.
    TableMenu tableMenu();

    CursorReadoutDock& cursorReadout() const { return *readoutDock; }
    // The status line of the table's selection, as it stands now.
    QString selectionStatisticsText() const;

signals:
    void importFinished(bool succeeded);

private slots:
    void on_actionImport_triggered();
    void on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_actionExport_triggered();
    void on_actionExport_Metadata_triggered();
    void on_actionPlot_All_triggered();
    void on_actionPlot_Selected_triggered();
    void on_actionAbout_triggered();
    void hideColumns();
    void unhideColumns();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs work and reports any failure to the user: no exception leaves a slot.
    void guarded(const QString& title, const std::function<void()>& work);
    void showError(const QString& title, const QString& text);
    // Shows what an import read in place of the open recording.
    void adopt(std::shared_ptr<const OpenRecording> recording);
    // The table view has its model again: the status line follows its new selection model.
    void followSelection(std::vector<ChannelKind> kinds);
    void showSelectionStatistics();

    std::unique_ptr<Ui::MainWindow> ui;  // the widgets themselves belong to the window
    DataSetModel model;
    std::shared_ptr<const OpenRecording> opened;  // null while no recording is open
    AboutDialog aboutDialog;
    std::unique_ptr<UserDialogs> dialogs;
    std::unique_ptr<StructurePane> structure;
    std::unique_ptr<ImportCommand> importer;
    std::unique_ptr<ExportCommands> exports;
    SampleView* sampleView;       // child of the table view
    PlotPane* plotPane;           // child of the plot
    PlotNavigation* navigation;   // child of the plot pane
    ChannelSummaryPane* summary;  // child of the window
    QAction* analysisEntry;       // child of the Plot menu
    QPointer<AnalysisWindow> analysis;  // a window of its own, child of this one
    CursorReadoutDock* readoutDock;  // child of the window
    QLabel* selectionStatistics;  // in the status bar: the statistics of the selected cells
    QTimer* selectionRest;        // takes them once the selection rests
    std::vector<bool> digitalColumns;
};

