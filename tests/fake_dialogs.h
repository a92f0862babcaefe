// Answers the window's dialogs in tests: queued file names instead of file dialogs, and every
// error message recorded instead of shown.
#pragma once

#include <QStringList>
#include <deque>

#include "common/user_dialogs.h"

class FakeDialogs : public UserDialogs {
public:
    struct Shared {
        std::deque<QString> answers;  // next file names to answer, "" for a cancelled dialog
        QStringList captions, directories, filters;
        QStringList errors;
    };

    explicit FakeDialogs(Shared& shared) : s_(shared) {}

    QString getOpenFileName(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
        return answer(caption, dir, filter);
    }
    QString getSaveFileName(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
        return answer(caption, dir, filter);
    }
    void showError(QWidget*, const QString& title, const QString& text) override { s_.errors << title + ": " + text; }

private:
    QString answer(const QString& caption, const QString& dir, const QString& filter) {
        s_.captions << caption;
        s_.directories << dir;
        s_.filters << filter;
        if (s_.answers.empty()) return {};
        QString next = s_.answers.front();
        s_.answers.pop_front();
        return next;
    }

    Shared& s_;
};
