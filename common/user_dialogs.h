// The seam through which the window's commands (import, export) ask the user for file names and
// tell of failures, so that tests can answer instead of a real dialog. The real dialogs are the
// viewer's (app/qt_user_dialogs.h).
#pragma once

#include <QString>

class QWidget;

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
};
