#include "app/sample_view.h"

#include <QApplication>
#include <algorithm>
#include <QClipboard>
#include <QEvent>
#include <QItemSelectionModel>
#include <QHeaderView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <limits>
#include <QStyledItemDelegate>
#include <QTableView>

#include "table/dataset_model.h"
#include "common/orvik_error.h"
#include "table/selection_text.h"

namespace {

// Cells drawn right-aligned, as numbers are read: the model itself gives no alignment.
class NumberDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    }
};

}  // namespace

SampleView::SampleView(QTableView& view, DataSetModel& model, std::function<void(const std::function<void()>&)> guard)
    : QObject(&view), view_(view), model_(model), guard_(std::move(guard)) {
    view_.installEventFilter(this);
    view_.setItemDelegate(new NumberDelegate(&view_));
    // Tab moves on to the next pane; the arrow keys move between cells.
    view_.setTabKeyNavigation(false);

    frozen_ = new QTableView(&view_);
    frozen_->setObjectName("frozenTimeColumn");
    frozen_->setItemDelegate(new NumberDelegate(frozen_));
    frozen_->setFocusPolicy(Qt::NoFocus);
    frozen_->verticalHeader()->hide();
    frozen_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollMode(view_.verticalScrollMode());
    frozen_->setStyleSheet("QTableView { border: none; }");
    frozen_->hide();
    view_.viewport()->stackUnder(frozen_);
    connect(view_.horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section != 0) return;
        frozen_->setColumnWidth(0, size);
        placeTimeColumn();
    });
    connect(view_.verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { frozen_->setRowHeight(section, size); });
    connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, view_.verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(view_.verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // Hiding or showing the Time column (the column commands) hides or shows the frozen one.
    connect(view_.horizontalHeader(), &QHeaderView::sectionCountChanged, this, [this] { placeTimeColumn(); });
    view_.viewport()->installEventFilter(this);
    connect(view_.verticalScrollBar(), &QAbstractSlider::valueChanged, this, &SampleView::viewScrolled);
}

std::size_t SampleView::barScale() const {
    return model_.tableRows() / std::size_t(std::numeric_limits<int>::max() / 2) + 1;
}

void SampleView::setUpRecordingBar() {
    if (!model_.windowed()) {
        if (bar_) bar_->hide();
        return;
    }
    if (!bar_) {
        bar_ = new QScrollBar(Qt::Vertical);
        bar_->setObjectName("recordingScrollBar");
        bar_->setToolTip(QCoreApplication::translate("MainWindow", "Place in the whole recording"));
        // Beside the view, in its place in the splitter.
        if (auto* split = qobject_cast<QSplitter*>(view_.parentWidget())) {
            auto* box = new QWidget;
            auto* layout = new QHBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            // The splitter gives the box what it gave the view alone.
            box->setMinimumSize(view_.minimumSizeHint());
            box->setSizePolicy(view_.sizePolicy());
            split->replaceWidget(split->indexOf(&view_), box);
            layout->addWidget(&view_);
            layout->addWidget(bar_);
            view_.show();
        } else {
            bar_->setParent(view_.parentWidget());
        }
        connect(bar_, &QAbstractSlider::valueChanged, this, [this](int value) {
            moveWindowTo(std::size_t(value) * barScale());
        });
    }
    const std::size_t rows = model_.tableRows();
    const QSignalBlocker block(bar_);
    bar_->setRange(0, int((rows - 1) / barScale()));
    bar_->setPageStep(std::max(1, view_.verticalScrollBar()->pageStep() / int(barScale())));
    bar_->setValue(int(topTableRow() / barScale()));
    bar_->show();
}

std::size_t SampleView::topTableRow() const {
    return model_.window().start + std::size_t(std::max(0, view_.verticalScrollBar()->value()));
}

void SampleView::scrollToTableRow(std::size_t row) {
    if (!model_.windowed()) {
        view_.verticalScrollBar()->setValue(int(row));
        return;
    }
    moveWindowTo(row);
}

// Keeps the window about the rows in view: near either end of it, it moves to put them in its
// middle, and the selection moves with the rows it was made on.
void SampleView::viewScrolled(int value) {
    if (!model_.windowed() || moving_) return;
    const int windowRows = model_.rowCount();
    const int margin = windowRows / 8;
    const RowWindow window = model_.window();
    const std::size_t rows = model_.tableRows();
    const bool nearStart = value < margin && window.start > 0;
    const bool nearEnd = value + view_.verticalScrollBar()->pageStep() > windowRows - margin &&
                         window.start + std::size_t(windowRows) < rows;
    if (nearStart || nearEnd) {
        moveWindowTo(window.start + std::size_t(value));
        return;
    }
    if (bar_) {
        const QSignalBlocker block(bar_);
        bar_->setValue(int((window.start + std::size_t(value)) / barScale()));
    }
}

void SampleView::moveWindowTo(std::size_t top) {
    const std::size_t rows = model_.tableRows();
    if (!model_.windowed() || rows == 0) return;
    top = std::min(top, rows - 1);
    const int windowRows = model_.rowCount();
    const std::size_t before = model_.window().start;
    std::size_t start = before;
    // Only when the rows asked for are not well inside the window already.
    const std::size_t margin = std::size_t(windowRows / 8);
    const std::size_t page = std::size_t(std::max(1, view_.verticalScrollBar()->pageStep()));
    if (top < start + margin || top + page + margin > start + std::size_t(windowRows)) {
        start = top > std::size_t(windowRows / 2) ? top - std::size_t(windowRows / 2) : 0;
        start = std::min(start, rows - std::size_t(windowRows));
    }
    if (start != before) {
        model_.moveWindow(start);
        start = model_.window().start;
        // The selection stays on its rows where they are still in the window; a whole column stays
        // whole.
        if (QItemSelectionModel* selection = view_.selectionModel()) {
            QItemSelection moved;
            for (const QItemSelectionRange& range : selection->selection()) {
                if (range.top() == 0 && range.bottom() == windowRows - 1) {
                    moved.append(range);
                    continue;
                }
                const long long shift = static_cast<long long>(before) - static_cast<long long>(start);
                const long long top = std::max<long long>(0, range.top() + shift);
                const long long bottom = std::min<long long>(windowRows - 1, range.bottom() + shift);
                if (top > bottom) continue;
                moved.select(model_.index(int(top), range.left()), model_.index(int(bottom), range.right()));
            }
            // The current cell moves with its row too, or stays at the same end of the window
            // when its row has left it, so that the keys go on from the row the user was on.
            const QModelIndex current = selection->currentIndex();
            const long long currentRow =
                current.isValid() ? std::clamp<long long>(current.row() + static_cast<long long>(before) -
                                                               static_cast<long long>(start),
                                                           0, windowRows - 1)
                                  : -1;
            const QSignalBlocker block(selection);
            selection->select(moved, QItemSelectionModel::ClearAndSelect);
            if (currentRow >= 0)
                selection->setCurrentIndex(model_.index(int(currentRow), current.column()),
                                           QItemSelectionModel::NoUpdate);
            view_.viewport()->update();
            frozen_->viewport()->update();
        }
    }
    moving_ = true;  // the view scrolls, and the window stays where it is now
    view_.verticalScrollBar()->setValue(int(top - start));
    moving_ = false;
    if (bar_) {
        const QSignalBlocker block(bar_);
        bar_->setValue(int(topTableRow() / barScale()));
    }
}

void SampleView::modelChanged() {
    setUpRecordingBar();
    // The same model object may hold another table now: the frozen view takes it afresh, rows and
    // all, as the view did.
    frozen_->setModel(nullptr);
    frozen_->setModel(view_.model());
    if (!view_.model()) {
        frozen_->hide();
        return;
    }
    frozen_->setSelectionModel(view_.selectionModel());
    for (int c = 1; c < view_.model()->columnCount(); ++c) frozen_->setColumnHidden(c, true);
    // The rows the view shows first decide the width; the time texts of a recording all have the
    // same number of digits but for a rare carry.
    view_.resizeColumnToContents(0);
    frozen_->setColumnWidth(0, view_.columnWidth(0));
    placeTimeColumn();
}

void SampleView::placeTimeColumn() {
    if (!view_.model() || view_.isColumnHidden(0) || view_.model()->columnCount() == 0) {
        frozen_->hide();
        return;
    }
    frozen_->setColumnWidth(0, view_.columnWidth(0));
    frozen_->setGeometry(view_.verticalHeader()->width() + view_.frameWidth(), view_.frameWidth(),
                         view_.columnWidth(0), view_.viewport()->height() + view_.horizontalHeader()->height());
    frozen_->verticalScrollBar()->setValue(view_.verticalScrollBar()->value());
    frozen_->show();
}

bool SampleView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.viewport() && event->type() == QEvent::Resize) placeTimeColumn();
    if (watched == &view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            guard_([this] { copySelection(); });
            return true;
        }
        // The view knows only the window's rows: the window moves to the recording's first or
        // last rows, and the view then goes to its own first or last row as usual.
        if (model_.windowed() && (key->matches(QKeySequence::MoveToStartOfDocument) ||
                                  key->matches(QKeySequence::MoveToEndOfDocument) ||
                                  key->matches(QKeySequence::SelectStartOfDocument) ||
                                  key->matches(QKeySequence::SelectEndOfDocument))) {
            const bool end = key->matches(QKeySequence::MoveToEndOfDocument) ||
                             key->matches(QKeySequence::SelectEndOfDocument);
            moveWindowTo(end ? model_.tableRows() - 1 : 0);
        }
    }
    return QObject::eventFilter(watched, event);
}

void SampleView::copySelection() {
    const QItemSelectionModel* selectionModel = view_.selectionModel();
    if (!selectionModel || view_.model() != &model_ || !model_.source()) return;
    // A large selection of a recording read on demand takes a while: progress and Cancel.
    QProgressDialog progress(QCoreApplication::translate("MainWindow", "Copying the selected cells..."),
                             QCoreApplication::translate("MainWindow", "Cancel"), 0, 1000, &view_);
    progress.setWindowTitle(QCoreApplication::translate("MainWindow", "Copy"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    QString text;
    try {
        text = selectionText(
            *model_.source(), selectionModel->selection(), [this](int column) { return !view_.isColumnHidden(column); },
            view_.locale(),
            [&progress](double fraction) {
                progress.setValue(static_cast<int>(fraction * 1000));
                return !progress.wasCanceled();
            },
            model_.window());
    } catch (const CancelledError&) {
        return;  // the clipboard keeps what it had
    }
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void SampleView::hideSelectedColumns() {
    const QItemSelectionModel* selectionModel = view_.selectionModel();
    if (!selectionModel) return;
    for (const QModelIndex& column : selectionModel->selectedColumns(0))
        view_.setColumnHidden(column.column(), true);
    placeTimeColumn();
}

void SampleView::unhideAllColumns() {
    const int channels = int(model_.channelNames().size());
    for (int c = 0; c <= channels; ++c) view_.setColumnHidden(c, false);
    placeTimeColumn();
}
