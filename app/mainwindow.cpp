/*
 * Builds the main window and runs its commands. The constructor sets the panes on the form's
 * widgets and joins them by callbacks; the export and plot slots pass their work through
 * guarded(), which turns an exception into an error dialog. The commands share opened, which is
 * null until a recording has been imported. Whenever the table view gets its model back,
 * followSelection() must run again, because the view's selection model is replaced along with it.
 */
#include "app/mainwindow.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <QTreeWidget>

#include "analysis/analysis_window.h"
#include "app/channel_summary_pane.h"
#include "app/error_text.h"
#include "app/qt_user_dialogs.h"
#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "export/export_commands.h"
#include "import/import_command.h"
#include "plot/cursor_readout_dock.h"
#include "plot/plot_navigation.h"
#include "plot/plot_pane.h"
#include "plot/plot_points.h"
#include "common/orvik_error.h"
#include "plot/table_menu.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), aboutDialog(this), dialogs(new QtUserDialogs) {
    // Comes first, since the panes below are built on the form's widgets. It also connects the
    // slots named on_object_signal by those names, so renaming a widget or such a slot cuts the
    // connection without a compile error.
    ui->setupUi(this);
    setWindowIcon(QIcon(":Orvik.ico"));
    // The plot pane appears with the first plot command.
    ui->customPlot->setVisible(false);
    // The tree gets kSplitFirst and the attribute table kSplitSecond parts of the column's height, once the
    // column has a height: see eventFilter.
    ui->leftSplit->setSizes({kSplitFirst, kSplitSecond});
    ui->leftSplit->installEventFilter(this);
    setAcceptDrops(true);
    plotPane = new PlotPane(*ui->customPlot, *ui->rightSplit, {kSplitFirst, kSplitSecond}, *ui->menuPlot,
                            model, [this](const std::function<void()>& work) { guarded(tr("Plot"), work); });
    navigation = new PlotNavigation(*plotPane, *ui->menuPlot, *ui->customPlot);
    // exports is created only at the end of this constructor; the lambda looks the member up when
    // the action fires.
    connect(&navigation->saveAction(), &QAction::triggered, this, [this] {
        guarded(tr("Save Image"),
                [this] { exports->saveImage([this](const QString& suffix) { return navigation->image(suffix); }); });
    });
    readoutDock = new CursorReadoutDock(*this, plotPane->tools().cursor(), plotPane->tools().cursorAction(),
                                        [this](double a, double b) { return plotPane->statisticsBetween(a, b); });
    selectionStatistics = new QLabel;
    selectionStatistics->setObjectName("selectionStatistics");
    ui->statusBar->addPermanentWidget(selectionStatistics, 1);
    // Each selection change restarts this timer, so a drag over many cells costs one calculation:
    // changes at 0, 20 and 40 ms lead to a single reading at about 100 ms.
    selectionRest = new QTimer(this);
    selectionRest->setSingleShot(true);
    selectionRest->setInterval(60);
    connect(selectionRest, &QTimer::timeout, this, &MainWindow::showSelectionStatistics);
    ui->menuPlot->addSeparator();
    analysisEntry = ui->menuPlot->addAction(tr("Analysis Window..."));
    analysisEntry->setObjectName("actionAnalysis_Window");
    analysisEntry->setEnabled(false);
    connect(analysisEntry, &QAction::triggered, this, [this] { guarded(tr("Analysis Window"), [this] { openAnalysisWindow(); }); });
    summary = new ChannelSummaryPane(*this);
    // A channel's summary closed by the user comes back with a double-click on a channel.
    connect(ui->treeWidget, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const std::string path = StructurePane::channelPath(item);
        if (path.empty() || !opened) return;
        // Clears the closed-by-user mark before showChannel(), which would otherwise leave a
        // closed pane hidden.
        summary->reopen();
        summary->showChannel(path, opened->contents.channelSummaries);
    });
    // Tab moves from pane to pane instead of from cell to cell.
    ui->properties->setTabKeyNavigation(false);
    sampleView = new SampleView(*ui->tableView, model,
                                [this](const std::function<void()>& work) { guarded(tr("Copy"), work); });
    structure = std::make_unique<StructurePane>(*ui->treeWidget, *ui->properties);
    importer = std::make_unique<ImportCommand>(*this, dialogs);
    connect(importer.get(), &ImportCommand::succeeded, this, [this](const std::shared_ptr<OpenRecording>& recording) {
        guarded(tr("Import HDF5 Data"), [&] { adopt(recording); });
        emit importFinished(true);
    });
    connect(importer.get(), &ImportCommand::failed, this, [this] { emit importFinished(false); });
    // A cell that cannot be read (the reader has gone) is shown empty; the user is told once.
    model.readFailed = [this](const QString& message) {
        // Queued, so that the modal message opens from the event loop and not inside the read that
        // failed, which the view may have asked for while painting. The message is captured by
        // value because the reference may be gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                showError(tr("Import HDF5 Data"),
                          tr("The recording's samples could not be read; open it again.\n\n%1").arg(message));
            },
            Qt::QueuedConnection);
    };
    exports = std::make_unique<ExportCommands>(
        *this, dialogs,
        [this] { return opened; });
}

MainWindow::~MainWindow() {
    // Left to Qt, the child window would be deleted in the base class destructor, after this
    // class's members are gone. Deleting a null pointer does nothing, so no check is needed.
    delete analysis;  // before the dialogs and the recording it uses
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->leftSplit && event->type() == QEvent::Show && ui->leftSplit->height() > 0) {
        // Done once only: a division the user drags later must survive hiding and showing the
        // window.
        ui->leftSplit->removeEventFilter(this);
        // The splitter hands out only the space beyond what it was given, by stretch factor; given
        // the whole height in that proportion, it keeps it.
        const int room = ui->leftSplit->height() - ui->leftSplit->handleWidth();
        const int total = kSplitFirst + kSplitSecond;
        // Adding half the divisor rounds to the nearest pixel. With a room of 600 the tree gets
        // (115200 + 396) / 792 = 145, and the table takes the remaining 455, so no pixel is lost.
        const int tree = (room * kSplitFirst + total / 2) / total;
        ui->leftSplit->setSizes({tree, room - tree});
    }
    return QMainWindow::eventFilter(watched, event);
}

QAction& MainWindow::action(Command command) const {
    switch (command) {
    case Command::Import: return *ui->actionImport;
    case Command::ExportData: return *ui->actionExport;
    case Command::ExportMetadata: return *ui->actionExport_Metadata;
    case Command::Exit: return *ui->actionExit;
    case Command::PlotAll: return *ui->actionPlot_All;
    case Command::PlotSelected: return *ui->actionPlot_Selected;
    // There is no default case, so a compiler that checks enum switches can point out a command
    // added without one.
    case Command::About: break;
    }
    return *ui->actionAbout;
}

void MainWindow::setLargeRecordingBytes(std::uint64_t bytes) {
    importer->setLargeRecordingBytes(bytes);
}

void MainWindow::setIndexCacheFolder(const std::string& folder) {
    importer->setIndexCacheFolder(folder);
}

void MainWindow::setDialogs(std::unique_ptr<UserDialogs> d) {
    // Destroys the previous dialogs, so nothing may keep a raw pointer to them; the import, export
    // and analysis objects are handed the owning pointer itself.
    dialogs = std::move(d);
}

void MainWindow::on_actionExport_triggered() {
    guarded(tr("Export CSV Data"), [this] { exports->exportData(); });
}

void MainWindow::on_actionExport_Metadata_triggered() {
    guarded(tr("Export CSV Metadata"), [this] { exports->exportMetadata(); });
}

void MainWindow::copySelection() {
    sampleView->copySelection();
}

void MainWindow::hideColumns() {
    sampleView->hideSelectedColumns();
}

void MainWindow::unhideColumns() {
    sampleView->unhideAllColumns();
}

void MainWindow::plotChannels(bool selectedOnly) {
    // Before the first import the view has no selection model: nothing is selected.
    const QItemSelectionModel* selectionModel = ui->tableView->selectionModel();
    plotPane->plot(selectedOnly, selectionModel ? selectionModel->selection() : QItemSelection());
}

// Plotting allocates in proportion to the table: a failure is reported, not thrown into the event
// loop.
void MainWindow::on_actionPlot_All_triggered() {
    guarded(tr("Plot All"), [this] { plotChannels(false); });
}

void MainWindow::on_actionPlot_Selected_triggered() {
    guarded(tr("Plot Selected"), [this] { plotChannels(true); });
}

void MainWindow::showTable(SampleTable&& table) {
    // The view ignores setModel() for the model it already has, so without this detach the later
    // call would not give it a fresh selection model.
    ui->tableView->setModel(nullptr);
    plotPane->forget();
    model.setTable(std::move(table));
    plotPane->setChannelKinds(channelKinds(model.channelNames(), {}));
    // The two calls that follow read the view's new selection model and so have to come after
    // this.
    ui->tableView->setModel(&model);
    sampleView->modelChanged();
    followSelection(channelKinds(model.channelNames(), {}));
}

void MainWindow::followSelection(std::vector<ChannelKind> kinds) {
    digitalColumns.assign(kinds.size(), false);
    for (std::size_t c = 0; c < kinds.size(); ++c) digitalColumns[c] = kinds[c] == ChannelKind::Digital;
    selectionStatistics->clear();
    // A new selection model starts without connections. The unique connection keeps a second call
    // on the same model from adding another, and the overload without arguments keeps the timer's
    // 60 ms interval.
    if (QItemSelectionModel* selection = ui->tableView->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, selectionRest, qOverload<>(&QTimer::start),
                Qt::UniqueConnection);
}

QString MainWindow::selectionStatisticsText() const {
    const QItemSelectionModel* selection = ui->tableView->selectionModel();
    const std::shared_ptr<RowSource>& source = model.source();
    if (!selection || !source) return {};
    // The view counts rows from the start of the model's window, so the window goes along to place
    // them in the recording: if it starts at row 1000, view row 5 is row 1005.
    const auto spans =
        selectedRowsByChannel(selection->selection(), source->channelCount(), source->rowCount(), model.window());
    // The leading :: is needed because this method hides the free function of the same name.
    return ::selectionStatisticsText(*source, spans, digitalColumns);
}

void MainWindow::showSelectionStatistics() {
    selectionRest->stop();
    try {
        selectionStatistics->setText(selectionStatisticsText());
    } catch (const OrvikError& e) {
        // Reported in the status line, since a dialog after each change of selection would keep
        // interrupting the user.
        selectionStatistics->setText(tr("Statistics could not be read: %1").arg(QString::fromStdString(e.message())));
    }
}

AnalysisWindow* MainWindow::analysisWindow() const {
    return analysis;
}

AnalysisWindow* MainWindow::openAnalysisWindow() {
    if (!opened) return nullptr;
    // The QPointer turns null when the window is deleted, so the next call makes a new one;
    // otherwise the existing window is brought to the front.
    if (!analysis) {
        analysis = new AnalysisWindow(opened, dialogs, this);
        analysis->setWindowFlag(Qt::Window);
    }
    analysis->show();
    analysis->raise();
    analysis->activateWindow();
    return analysis;
}

TableMenu MainWindow::tableMenu() {
    return buildTableMenu(this, {[this] { hideColumns(); }, [this] { unhideColumns(); },
                                 [this] { on_actionPlot_Selected_triggered(); },
                                 [this] { on_actionPlot_All_triggered(); }});
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (!tableViewCovers(*ui->tableView, event->globalPos())) return;
    // exec() returns only when the menu has closed, so a local object lives long enough.
    TableMenu menu = tableMenu();
    menu.menu->exec(event->globalPos());
}

void MainWindow::on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    Q_UNUSED(previous);
    if (structure->showAttributes(current, opened ? &opened->contents : nullptr))
        summary->showChannel(StructurePane::channelPath(current), opened->contents.channelSummaries);
}

void MainWindow::on_actionAbout_triggered() {
    aboutDialog.show();
}

// An exception leaving a slot would cross Qt's event loop, so every failure stops here.
void MainWindow::guarded(const QString& title, const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        // current_exception() refers to the failure only inside this handler; describeException()
        // sorts out its type, so one catch-all is enough.
        showError(title, describeException(std::current_exception()));
    }
}

void MainWindow::showError(const QString& title, const QString& text) {
    dialogs->showError(this, title, text);
}
