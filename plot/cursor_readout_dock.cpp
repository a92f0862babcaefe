#include "plot/cursor_readout_dock.h"

#include <QAction>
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
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

// The panel takes the readout's width, and room for a scroll bar, so that no column is cut.
bool CursorReadoutDock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_->widget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        area_->setMinimumWidth(area_->widget()->width() + area_->verticalScrollBar()->sizeHint().width() + 4);
    return QDockWidget::eventFilter(watched, event);
}
