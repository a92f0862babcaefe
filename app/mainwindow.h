// The main window: structure tree and attribute table on the left, plot above the sample table on
// the right. It owns the open file, the table model and the group lists; each menu command is a
// slot that gathers input, calls one core function and shows the result.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/aboutdialog.h"
#include "app/user_dialogs.h"
#include "import/recording_reader.h"
#include "plot/plot_pane.h"
#include "table/dataset_model.h"

namespace H5 {
class H5File;
}
namespace Ui {
class MainWindow;
}
class QTreeWidgetItem;
class QContextMenuEvent;
class QDragEnterEvent;
class QDropEvent;
class ChannelSummaryPane;
class ExportCommands;
class ImportCommand;
class SampleView;
class StructurePane;

// Both splitters divide their column 192 : 600, the first pane the smaller.
constexpr int kSplitFirst = 192;
constexpr int kSplitSecond = 600;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Imports the recording at path as one transaction: on success the window shows the new file,
    // on failure the user gets a message and the window keeps what it had. Returns success.
    bool importFile(QString path);
    // Imports path if its name has a recording suffix; tells the user which suffixes are accepted
    // otherwise. Used by the menu, the command line and dropped files.
    bool openRecording(const QString& path);
    void plotChannels(bool selectedOnly);
    // Shows a finished table in place of the current one (detach the view, swap, reattach).
    void showTable(SampleTable&& table);

    // Replaces the dialogs (tests answer them without a real dialog).
    void setDialogs(std::unique_ptr<UserDialogs> dialogs);

    const QString& filePath() const { return currentFilePath; }
    const DataSetModel& dataModel() const { return model; }
    const std::vector<std::vector<std::string>>& channelLists() const { return groupChannelLists; }
    Ui::MainWindow* form() const { return ui.get(); }
    PlotTools& plotReading() const { return plotPane->tools(); }
    ChannelSummaryPane& summaryPane() const { return *summary; }
    // Puts the table view's selected cells on the clipboard as tab-separated text (Ctrl+C).
    void copySelection();
    AboutDialog& about() { return aboutDialog; }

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
    void showChannelSummary(const QTreeWidgetItem* current);

    std::unique_ptr<Ui::MainWindow> ui;  // the widgets themselves belong to the window
    std::unique_ptr<H5::H5File> h5File;
    DataSetModel model;
    QString currentFilePath;
    std::vector<std::vector<std::string>> groupChannelLists;
    std::vector<std::string> topLevelGroups;  // the names' bytes, as the file has them
    AboutDialog aboutDialog;
    std::unique_ptr<UserDialogs> dialogs;
    std::vector<ChannelSummary> channelSummaries;
    std::unique_ptr<StructurePane> structure;
    std::unique_ptr<ImportCommand> importer;
    std::unique_ptr<ExportCommands> exports;
    SampleView* sampleView;       // child of the table view
    PlotPane* plotPane;           // child of the plot
    ChannelSummaryPane* summary;  // child of the window
};
