// The real dialogs behind the window's seam: QFileDialog and QMessageBox.
#pragma once

#include "common/user_dialogs.h"

class QtUserDialogs : public UserDialogs {
public:
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
};
