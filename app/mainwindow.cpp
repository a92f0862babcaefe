#include "app/mainwindow.h"

#include <H5Cpp.h>

#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), aboutDialog(this), dialogs(new QtUserDialogs) {
    ui->setupUi(this);
}

MainWindow::~MainWindow() { delete ui; }

void MainWindow::setDialogs(std::unique_ptr<UserDialogs> d) { dialogs = std::move(d); }

void MainWindow::on_actionAbout_triggered() { aboutDialog.show(); }

void MainWindow::guarded(const QString& title, const std::function<void()>& work) {
    Q_UNUSED(title);
    work();
}

void MainWindow::showError(const QString& title, const QString& text) { dialogs->showError(this, title, text); }
