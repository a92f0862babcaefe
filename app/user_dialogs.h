// The seam through which the window asks the user for file names and tells of failures, so that
// tests can answer instead of a real dialog.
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

// The real dialogs: QFileDialog and QMessageBox.
class QtUserDialogs : public UserDialogs {
public:
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
};
