/*
 * Shows the cursor readout in a scroll area with a statistics table below it, in a dock tied to a
 * checkable action. A cursor change restarts a single-shot timer; when it runs out,
 * refreshStatistics reads the two cursor keys, calls the statistics callback and rewrites the note
 * and table. The action's toggled signal shows or hides the dock, while closeEvent unchecks the
 * action. The dock holds references to the action and the cursor, so both must live as long as it
 * uses them.
 */
#include "plot/cursor_readout_dock.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/orvik_error.h"
#include "plot/plot_cursor.h"

namespace {

// The statistics are taken this long after the cursors last moved.
constexpr int restMs = 60;

}  // namespace

CursorReadoutDock::CursorReadoutDock(QMainWindow& window, PlotCursor& cursor, QAction& toggle, Statistics statistics)
    : QDockWidget(tr("Cursor Readout"), &window), toggle_(toggle), cursor_(cursor), statistics_(std::move(statistics)) {
    setObjectName("cursorReadoutDock");
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    area_ = new QScrollArea;
    area_->setObjectName("cursorReadoutArea");
    area_->setFrameShape(QFrame::NoFrame);
    cursor.dockReadout(*area_);
    cursor.readout().installEventFilter(this);

    auto* below = new QWidget;
    auto* layout = new QVBoxLayout(below);
    layout->setContentsMargins(4, 4, 4, 4);
    note_ = new QLabel;
    note_->setObjectName("cursorStatisticsNote");
    note_->setWordWrap(true);
    table_ = new QTableWidget;
    table_->setObjectName("cursorStatistics");
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setColumnCount(statisticsHeaders().size());
    table_->setHorizontalHeaderLabels(statisticsHeaders());
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(note_);
    layout->addWidget(table_, 1);
    // The panel is as wide as the readout above; the table scrolls sideways within it.
    below->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    table_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

    auto* split = new QSplitter(Qt::Vertical);
    split->setObjectName("cursorReadoutSplit");
    split->addWidget(area_);
    split->addWidget(below);
    split->setChildrenCollapsible(false);
    // Half the height each to start with; the user moves the line between them.
    split->setSizes({1000, 1000});
    setWidget(split);
    // Without a callback refreshStatistics returns before it fills the note or table, so the lower
    // half is hidden.
    if (!statistics_) below->hide();

    rest_ = new QTimer(this);
    rest_->setSingleShot(true);
    rest_->setInterval(restMs);
    connect(rest_, &QTimer::timeout, this, &CursorReadoutDock::refreshStatistics);
    // Starting a running timer begins its wait again: changes at 0, 30 and 50 ms give one refresh,
    // at about 110 ms.
    connect(&cursor, &PlotCursor::changed, this, [this] {
        if (statistics_) rest_->start();
    });
    // Has to come after rest_ is made, since refreshStatistics stops it; gives the note its text
    // before the cursors first move.
    refreshStatistics();

    window.addDockWidget(Qt::RightDockWidgetArea, this);
    hide();
    connect(&toggle_, &QAction::toggled, this, &QDockWidget::setVisible);
}

QString CursorReadoutDock::statisticsNote() const { return note_->text(); }

void CursorReadoutDock::refreshStatistics() {
    // A direct call makes a pending timeout needless, so it is cancelled rather than the same
    // statistics being taken twice.
    rest_->stop();
    if (!statistics_) return;
    const auto a = cursor_.fixedKey(), b = cursor_.followingKey();
    std::vector<ChannelStatistics> channels;
    QString note;
    if (!cursor_.isEnabled() || !a || !b) {
        note = tr("Statistics between cursors A and B: click on the plot to fix cursor A, then move to B.");
    } else {
        try {
            channels = statistics_(*a, *b);
            // A thousandth of the span is passed as the resolution of its text: keys 2 apart give
            // 0.002. With both cursors on one key that would be 0, so 1e-9 is passed instead.
            const double resolution = std::abs(*b - *a) / 1000.0;
            note = tr("Statistics from A to B (%1), exact over every value:")
                       .arg(cursor_.timeTexts().duration(std::abs(*b - *a), resolution > 0 ? resolution : 1e-9));
        } catch (const OrvikError& e) {
            // When the callback throws, channels is still empty, so the table is cleared below
            // instead of keeping figures from earlier cursor places.
            note = tr("Statistics could not be read: %1").arg(QString::fromStdString(e.message()));
        }
    }
    note_->setText(note);
    table_->setRowCount(int(channels.size()));
    const auto time = [this](double key) { return cursor_.timeTexts().time(key, 1e-6); };
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int row = int(i);
        auto* label = new QTableWidgetItem(channels[i].name);
        label->setForeground(channels[i].colour);
        table_->setVerticalHeaderItem(row, label);
        const QStringList cells = statisticsCells(channels[i], time);
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, c, item);
        }
    }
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
        // A readout 300 wide with a scroll bar of 16 wants 320. In a window 1000 wide the limit is
        // 400 and it gets 320; in one 700 wide it gets 280.
        const int wanted = area_->widget()->width() + area_->verticalScrollBar()->sizeHint().width() + 4;
        auto* window = qobject_cast<QMainWindow*>(parentWidget());
        const int width = window ? std::min(wanted, window->width() * 2 / 5) : wanted;
        // This only ever widens: a dock the user has dragged wider keeps its width.
        if (window && this->width() < width) window->resizeDocks({this}, {width}, Qt::Horizontal);
    }
    return QDockWidget::eventFilter(watched, event);
}
