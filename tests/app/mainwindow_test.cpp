// The main window as it stands after start-up: widget tree, menus, start state, splitter
// proportions and the shell commands (Exit, About).
#include "app/mainwindow.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "plot/plot_pane.h"
#include "tests/app/tagging_translator.h"
#include "ui_mainwindow.h"

namespace {

// Finds an object of the form by its name. findChild searches descendants only, so the window's
// own name is compared first. A name that nothing carries gives null, which callers must check
// before using the result.
QObject* child(MainWindow& window, const char* name) {
    if (window.objectName() == name) return &window;
    return window.findChild<QObject*>(QString::fromLatin1(name));
}

// Flattens a menu or menu bar into strings, with a separator shown as "---", so that one list
// comparison checks texts, order and grouping together. Mnemonic ampersands stay in the strings.
QStringList texts(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

}  // namespace

// Each row of the table is looked up by object name, then its class and the name of its QObject
// parent are compared. The class name must match exactly, so a widget replaced by a subclass with
// its own meta-object fails here even though it would still convert to the expected type.
TEST(MainWindowForm, WidgetTreeHasTheNamesTypesAndParentsOtherPartsRelyOn) {
    MainWindow window;
    EXPECT_EQ(window.objectName(), "MainWindow");
    struct Node {
        const char* name;
        const char* type;
        const char* parent;
    };
    // The parent is the owner in the QObject tree, not the place on screen: actions belong to the
    // window although menus show them, a layout belongs to the widget it arranges, and a pane
    // added to a splitter becomes the splitter's child.
    const Node nodes[] = {
        {"actionImport", "QAction", "MainWindow"},
        {"actionExport", "QAction", "MainWindow"},
        {"actionExport_Metadata", "QAction", "MainWindow"},
        {"actionExit", "QAction", "MainWindow"},
        {"actionPlot_All", "QAction", "MainWindow"},
        {"actionPlot_Selected", "QAction", "MainWindow"},
        {"actionAbout", "QAction", "MainWindow"},
        {"centralWidget", "QWidget", "MainWindow"},
        {"horizontalLayout", "QHBoxLayout", "centralWidget"},
        {"mainSplit", "QSplitter", "centralWidget"},
        {"leftSplit", "QSplitter", "mainSplit"},
        {"treeWidget", "QTreeWidget", "leftSplit"},
        {"properties", "QTableWidget", "leftSplit"},
        {"rightSplit", "QSplitter", "mainSplit"},
        {"customPlot", "QCustomPlot", "rightSplit"},
        {"tableView", "QTableView", "rightSplit"},
        {"menuBar", "QMenuBar", "MainWindow"},
        {"menuFile", "QMenu", "menuBar"},
        {"menuPlot", "QMenu", "menuBar"},
        {"menuHelp", "QMenu", "menuBar"},
        {"mainToolBar", "QToolBar", "MainWindow"},
        {"statusBar", "QStatusBar", "MainWindow"},
    };
    for (const Node& n : nodes) {
        SCOPED_TRACE(n.name);
        QObject* object = child(window, n.name);
        // The checks below dereference the object, so a missing one must end the test here;
        // SCOPED_TRACE names the row that failed.
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->metaObject()->className(), n.type);
        ASSERT_NE(object->parent(), nullptr);
        EXPECT_EQ(object->parent()->objectName(), n.parent);
    }

    // The form's fields are the very widgets that carry those names.
    Ui::MainWindow* ui = window.form();
    EXPECT_EQ(ui->tableView, child(window, "tableView"));
    EXPECT_EQ(ui->customPlot, child(window, "customPlot"));
    EXPECT_EQ(window.centralWidget(), ui->centralWidget);
    EXPECT_EQ(window.menuBar(), ui->menuBar);
    EXPECT_EQ(window.statusBar(), ui->statusBar);
}

// The panes and commands the window hands out are the form's own widgets and actions.
TEST(MainWindowForm, PanesAndCommandsAreTheFormsWidgets) {
    MainWindow window;
    Ui::MainWindow* ui = window.form();
    // Addresses are compared because the accessors return references: the pane must hand out the
    // form's own widget, not another one that looks the same.
    EXPECT_EQ(&window.structurePane().tree(), ui->treeWidget);
    EXPECT_EQ(&window.structurePane().attributeTable(), ui->properties);
    EXPECT_EQ(&window.samples().view(), ui->tableView);
    EXPECT_EQ(&window.plot().customPlot(), ui->customPlot);
    EXPECT_EQ(&window.plot().splitter(), ui->rightSplit);
    using C = MainWindow::Command;
    const std::pair<C, QAction*> commands[] = {
        {C::Import, ui->actionImport},
        {C::ExportData, ui->actionExport},
        {C::ExportMetadata, ui->actionExport_Metadata},
        {C::Exit, ui->actionExit},
        {C::PlotAll, ui->actionPlot_All},
        {C::PlotSelected, ui->actionPlot_Selected},
        {C::About, ui->actionAbout},
    };
    // A mismatch prints the name of the expected action, since the pointers alone would not tell
    // which command is wired wrongly.
    for (const auto& [command, action] : commands)
        EXPECT_EQ(&window.action(command), action) << action->objectName().toStdString();
}

// Checks the nesting from the outside in: the layout holds the main splitter alone, and each
// splitter holds exactly two panes in a fixed order.
TEST(MainWindowForm, PanesSitInTheirSplittersInOrder) {
    MainWindow window;
    Ui::MainWindow* ui = window.form();

    EXPECT_EQ(ui->horizontalLayout->spacing(), 6);
    EXPECT_EQ(ui->horizontalLayout->contentsMargins(), QMargins(11, 11, 11, 11));
    ASSERT_EQ(ui->horizontalLayout->count(), 1);
    EXPECT_EQ(ui->horizontalLayout->itemAt(0)->widget(), ui->mainSplit);

    // first is the left pane of a horizontal splitter and the top pane of a vertical one, so in
    // leftSplit the tree stands above the properties.
    struct Split {
        QSplitter* splitter;
        Qt::Orientation orientation;
        QWidget* first;
        QWidget* second;
    };
    const Split splits[] = {
        {ui->mainSplit, Qt::Horizontal, ui->leftSplit, ui->rightSplit},
        {ui->leftSplit, Qt::Vertical, ui->treeWidget, ui->properties},
        {ui->rightSplit, Qt::Vertical, ui->customPlot, ui->tableView},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.splitter->objectName().toStdString());
        EXPECT_EQ(s.splitter->orientation(), s.orientation);
        ASSERT_EQ(s.splitter->count(), 2);
        EXPECT_EQ(s.splitter->widget(0), s.first);
        EXPECT_EQ(s.splitter->widget(1), s.second);
    }

    EXPECT_EQ(window.toolBarArea(ui->mainToolBar), Qt::TopToolBarArea);
    EXPECT_TRUE(ui->mainToolBar->actions().isEmpty());
}

// QSplitter takes its stretch factors from the size policies of its children, so these numbers
// decide which pane grows when the window does.
TEST(MainWindowForm, SizePoliciesAndStretchFactors) {
    MainWindow window;
    Ui::MainWindow* ui = window.form();
    using P = QSizePolicy;
    struct Row {
        QWidget* widget;
        P::Policy horizontal, vertical;
        int horizontalStretch, verticalStretch;
    };
    // Only the stretch along a splitter's own direction matters to it. In mainSplit the horizontal
    // 0 against 1 gives extra width to the right side; in rightSplit the vertical 0 against 1
    // gives extra height to the table rather than the plot.
    const Row rows[] = {
        {ui->leftSplit, P::Preferred, P::Expanding, 0, 1},
        {ui->properties, P::Expanding, P::Expanding, 0, 1},
        {ui->rightSplit, P::Preferred, P::Expanding, 1, 1},
        {ui->customPlot, P::Preferred, P::Preferred, 1, 0},
        {ui->tableView, P::Expanding, P::Expanding, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.widget->objectName().toStdString());
        const QSizePolicy policy = r.widget->sizePolicy();
        EXPECT_EQ(policy.horizontalPolicy(), r.horizontal);
        EXPECT_EQ(policy.verticalPolicy(), r.vertical);
        EXPECT_EQ(policy.horizontalStretch(), r.horizontalStretch);
        EXPECT_EQ(policy.verticalStretch(), r.verticalStretch);
    }
    // Zero by zero means that no explicit minimum is set on the properties table.
    EXPECT_EQ(ui->properties->minimumSize(), QSize(0, 0));
}

TEST(MainWindowForm, MenusHoldTheCommandsInOrderWithPlainTexts) {
    MainWindow window;
    Ui::MainWindow* ui = window.form();

    EXPECT_EQ(texts(ui->menuBar->actions()), (QStringList{"Fi&le", "Plot", "Help"}));
    EXPECT_EQ(ui->menuBar->actions().value(0), ui->menuFile->menuAction());
    EXPECT_EQ(ui->menuBar->actions().value(1), ui->menuPlot->menuAction());
    EXPECT_EQ(ui->menuBar->actions().value(2), ui->menuHelp->menuAction());

    // The separator is an action too and takes up an index: Exit is the fourth command but stands
    // at position 4 counted from zero, which the lookup below relies on.
    EXPECT_EQ(texts(ui->menuFile->actions()), (QStringList{"&Import HDF5 Data...", "&Export Data...",
                                                           "Export &Metadata...", "---", "E&xit"}));
    EXPECT_EQ(ui->menuFile->actions().value(0), ui->actionImport);
    EXPECT_EQ(ui->menuFile->actions().value(4), ui->actionExit);
    // The plot commands come first; the reading aids and the ways around the plot follow, each
    // group after a separator.
    EXPECT_EQ(ui->menuPlot->actions().mid(0, 2), (QList<QAction*>{ui->actionPlot_All, ui->actionPlot_Selected}));
    // The whole menu is compared, so a command added, moved or renamed anywhere in it must be
    // entered here as well.
    EXPECT_EQ(texts(ui->menuPlot->actions()),
              (QStringList{"Plot All", "Plot Selected", "---", "Time Axis", "Cursor Readout", "Stack by Kind", "---", "Fit All",
                           "Save Image...", "Copy Image", "---", "Analysis Window..."}));
    EXPECT_EQ(ui->menuHelp->actions(), (QList<QAction*>{ui->actionAbout}));

    // Direct children only: a recursive search would also bring in actions owned by the menus and
    // by the widgets inside the window, which these rules are not about.
    for (QAction* a : window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_TRUE(a->statusTip().isEmpty());
        EXPECT_FALSE(a->text().contains(QChar(0x2026)));  // three full stops, not an ellipsis
    }
    // The File menu's mnemonic is L, so Alt+F is free.
    EXPECT_EQ(QKeySequence::mnemonic(ui->menuFile->title()), QKeySequence(Qt::ALT | Qt::Key_L));
}

TEST(MainWindowForm, TextsComeThroughTranslationInTheWindowsContext) {
    // Must come before the window, whose texts are looked up while it is built. Locals are
    // destroyed in reverse order, so the translator also outlives the window.
    TaggingTranslator translator;
    MainWindow window;
    Ui::MainWindow* ui = window.form();
    // The tag in brackets is the translation context. A text that bypassed translation would lack
    // it, and one looked up under another class would carry a different name.
    EXPECT_EQ(window.windowTitle(), "[MainWindow] Orvik Data Viewer");
    EXPECT_EQ(ui->menuFile->title(), "[MainWindow] Fi&le");
    EXPECT_EQ(ui->actionExport_Metadata->text(), "[MainWindow] Export &Metadata...");
    // The tree's header is not a user-visible text and stays untranslated.
    EXPECT_EQ(ui->treeWidget->headerItem()->text(0), "1");
}

// Before a recording is open there is nothing to export or plot, so the commands that need data
// start disabled.
TEST(MainWindowStart, OnlyImportExitAndAboutAreEnabled) {
    MainWindow window;
    Ui::MainWindow* ui = window.form();
    const std::pair<QAction*, bool> actions[] = {
        {ui->actionImport, true}, {ui->actionExport, false},   {ui->actionExport_Metadata, false},
        {ui->actionExit, true},   {ui->actionPlot_All, false}, {ui->actionPlot_Selected, false},
        {ui->actionAbout, true},
    };
    for (const auto& [action, enabled] : actions) {
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_EQ(action->isEnabled(), enabled);
    }
}

TEST(MainWindowStart, ShowsEmptyPanesWithoutPlotOrModel) {
    MainWindow window;
    // isVisible is true only when all the ancestors are shown too. Without this the checks for
    // hidden widgets below would pass whatever the form had set.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Ui::MainWindow* ui = window.form();

    EXPECT_EQ(window.windowTitle(), "Orvik Data Viewer");
    EXPECT_EQ(window.size(), QSize(909, 455));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_TRUE(window.acceptDrops());

    EXPECT_FALSE(ui->customPlot->isVisible());
    EXPECT_TRUE(ui->tableView->isVisible());
    // The window has its data model from the start, as the last check of this test shows, but the
    // table is not attached to it yet.
    EXPECT_EQ(ui->tableView->model(), nullptr);
    EXPECT_EQ(ui->treeWidget->topLevelItemCount(), 0);
    EXPECT_FALSE(ui->treeWidget->header()->isVisible());
    EXPECT_EQ(ui->treeWidget->headerItem()->text(0), "1");
    EXPECT_EQ(ui->properties->rowCount(), 0);
    EXPECT_EQ(ui->properties->columnCount(), 0);
    EXPECT_FALSE(ui->properties->verticalHeader()->isVisible());
    EXPECT_TRUE(ui->statusBar->currentMessage().isEmpty());

    EXPECT_TRUE(window.filePath().isEmpty());
    // recording() returns a pointer that is null until something is open, while dataModel()
    // returns a reference that is valid at once and merely has no channels.
    EXPECT_EQ(window.recording(), nullptr);
    EXPECT_TRUE(window.dataModel().channelNames().empty());
}

// The expected share of the tree is 192 / (192 + 600) of the height left for the panes: with 396
// pixels to divide that is 96, and 95 to 97 would pass.
TEST(MainWindowStart, LeftColumnDividesItsHeight192To600) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSplitter* split = window.form()->leftSplit;
    // Lets pending layout and resize events run, so that the sizes read next are the settled ones.
    QCoreApplication::processEvents();
    const QList<int> sizes = split->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // The handle between the panes takes its own part of the height, so the sizes add up to the
    // height without it.
    EXPECT_EQ(sizes[0] + sizes[1], split->height() - split->handleWidth());
    // Pixels are whole: the ratio holds to within one pixel of the tree's share.
    EXPECT_NEAR(sizes[0], (sizes[0] + sizes[1]) * 192.0 / 792.0, 1.0) << sizes[0] << " : " << sizes[1];
}

TEST(MainWindowMenus, AltLOpensTheFileMenuAndAltFDoesNot) {
    MainWindow window;
    window.show();
    // Menu mnemonics work as shortcuts of the active window, so keys sent before the window is
    // active could go unanswered.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Ui::MainWindow* ui = window.form();

    // The key that must do nothing goes first, while no menu is open; an open File menu would take
    // the keys itself and spoil the check.
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_FALSE(ui->menuFile->isVisible());

    QTest::keyClick(&window, Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(ui->menuFile->isVisible(), 2000);
    // An open popup grabs keyboard and mouse, so it is closed before the window goes away.
    ui->menuFile->hide();
}

TEST(MainWindowCommands, AboutShownTwiceIsOneModelessDialog) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Ui::MainWindow* ui = window.form();
    EXPECT_FALSE(window.about().isVisible());

    ui->actionAbout->trigger();
    ui->actionAbout->trigger();

    EXPECT_TRUE(window.about().isVisible());
    EXPECT_EQ(window.about().parentWidget(), &window);
    EXPECT_EQ(window.findChildren<AboutDialog*>().size(), 1);
    int shown = 0;
    // Goes through the top-level widgets of the whole application, so a second box that is not a
    // child of this window would be counted as well, which findChildren above cannot see.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<AboutDialog*>(w) && w->isVisible()) ++shown;
    EXPECT_EQ(shown, 1);
    // With no modal widget active, the main window stays usable while the box is open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Closing only hides it; the next About shows the same box again.
    AboutDialog* box = &window.about();
    // The pointer is used again after the close, which holds only as long as the dialog is not
    // deleted on closing.
    box->close();
    EXPECT_FALSE(box->isVisible());
    ui->actionAbout->trigger();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(window.findChildren<AboutDialog*>().size(), 1);
}

TEST(MainWindowCommands, ExitClosesTheWindowAndEndsTheEventLoop) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // An open about box is a child of the window and must not keep the program running.
    window.form()->actionAbout->trigger();

    // Queued to run once exec has started: quitting before the loop runs would have no effect on
    // it.
    QTimer::singleShot(0, window.form()->actionExit, &QAction::trigger);
    // Never hang: a loop that does not end by itself ends with a code the test rejects.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    // Returns 0 when closing the window ends the loop, and 99 when the fallback timer had to.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}
