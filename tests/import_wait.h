// Imports in widget tests: the window reads in a reader process and reports by a signal; these
// start an import and wait for it, as a user waits for the progress dialog to go.
#pragma once

#include <QAction>
#include <QSignalSpy>
#include <QString>
#include <functional>

#include "app/mainwindow.h"

namespace importing {

// Runs start (which may begin an import or not) and, when an import began, waits for its end.
// True when an import began and succeeded.
inline bool waitFor(MainWindow& window, const std::function<bool()>& start) {
    QSignalSpy finished(&window, &MainWindow::importFinished);
    if (!start()) return false;
    if (finished.isEmpty() && !finished.wait(120000)) return false;
    return finished.first().first().toBool();
}

inline bool open(MainWindow& window, const QString& path) {
    return waitFor(window, [&] { return window.openRecording(path); });
}

inline bool import(MainWindow& window, const QString& path) {
    return waitFor(window, [&] { return window.importFile(path); });
}

// Triggers an action that may start an import (File, Import HDF5 Data...) and waits for it.
inline bool trigger(MainWindow& window, QAction& action) {
    QSignalSpy finished(&window, &MainWindow::importFinished);
    action.trigger();
    if (finished.isEmpty() && !finished.wait(120000)) return false;
    return finished.first().first().toBool();
}

}  // namespace importing
