#include "app/aboutdialog.h"

#include "ui_aboutdialog.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDialog) {
    ui->setupUi(this);
    // Qt gives dialogs a "?" button by default; the box has no context help to offer.
    setWindowFlags(windowFlags() ^ Qt::WindowContextHelpButtonHint);
}

AboutDialog::~AboutDialog() {
    delete ui;
}
