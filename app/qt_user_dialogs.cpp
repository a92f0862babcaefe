/*
 * Answers the window's requests with Qt's static dialog functions, each of which blocks until the
 * user has closed the dialog.
 */
#include "app/qt_user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

QString QtUserDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter) {
    // Cancelling gives an empty string, here and when saving; callers have to treat it as no
    // choice.
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtUserDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void QtUserDialogs::showError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}
