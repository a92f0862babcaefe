#include "plot/cursor_readout_dock.h"

#include <QAction>
#include <algorithm>
#include <QCloseEvent>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>

#include "plot/plot_cursor.h"

CursorReadoutDock::CursorReadoutDock(QMainWindow& window, PlotCursor& cursor, QAction& toggle)
    : QDockWidget(tr("Cursor Readout"), &window), toggle_(toggle) {
    setObjectName("cursorReadoutDock");
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    area_ = new QScrollArea;
    area_->setObjectName("cursorReadoutArea");
    area_->setFrameShape(QFrame::NoFrame);
    cursor.dockReadout(*area_);
    cursor.readout().installEventFilter(this);
    setWidget(area_);
    window.addDockWidget(Qt::RightDockWidgetArea, this);
    hide();
    connect(&toggle_, &QAction::toggled, this, &QDockWidget::setVisible);
}

void CursorReadoutDock::closeEvent(QCloseEvent* event) {
    QDockWidget::closeEvent(event);
    toggle_.setChecked(false);
}

// The panel widens to the readout's width and room for a scroll bar, up to two fifths of the
// window, so that the plot keeps most of it; what does not fit scrolls.
bool CursorReadoutDock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_->widget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show) &&
        isVisible() && !isFloating()) {
        const int wanted = area_->widget()->width() + area_->verticalScrollBar()->sizeHint().width() + 4;
        auto* window = qobject_cast<QMainWindow*>(parentWidget());
        const int width = window ? std::min(wanted, window->width() * 2 / 5) : wanted;
        if (window && this->width() < width) window->resizeDocks({this}, {width}, Qt::Horizontal);
    }
    return QDockWidget::eventFilter(watched, event);
}
