#include "app/mainwindow.h"

#include <H5Cpp.h>

#include <QIcon>

#include "app/error_text.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), aboutDialog(this), dialogs(new QtUserDialogs) {
    ui->setupUi(this);
    setWindowIcon(QIcon(":Orvik.ico"));
    // The plot pane appears with the first plot command.
    ui->customPlot->setVisible(false);
    // Proportions, not pixels: the splitter scales them to the height it gets.
    ui->leftSplit->setSizes({192, 600});
    setAcceptDrops(true);
}

// The widgets belong to the window and go with it; ui only points at them.
MainWindow::~MainWindow() {
    delete ui;
}

void MainWindow::setDialogs(std::unique_ptr<UserDialogs> d) {
    dialogs = std::move(d);
}

void MainWindow::on_actionAbout_triggered() {
    aboutDialog.show();
}

// An exception leaving a slot would cross Qt's event loop, so every failure stops here.
void MainWindow::guarded(const QString& title, const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        showError(title, describeException(std::current_exception()));
    }
}

void MainWindow::showError(const QString& title, const QString& text) {
    dialogs->showError(this, title, text);
}
