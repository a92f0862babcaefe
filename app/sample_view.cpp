#include "app/sample_view.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QItemSelectionModel>
#include <QHeaderView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QScrollBar>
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

SampleView::SampleView(QTableView& view, const DataSetModel& model,
                       std::function<void(const std::function<void()>&)> guard)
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
}

void SampleView::modelChanged() {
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
    if (watched == &view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        guard_([this] { copySelection(); });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void SampleView::copySelection() {
    const QItemSelectionModel* selectionModel = view_.selectionModel();
    if (!selectionModel || view_.model() != &model_) return;
    if (const std::shared_ptr<PagedTable>& paged = model_.paged()) {
        // Read on demand: a large selection takes a while, with progress and Cancel.
        QProgressDialog progress(QCoreApplication::translate("MainWindow", "Copying the selected cells..."),
                                 QCoreApplication::translate("MainWindow", "Cancel"), 0, 1000, &view_);
        progress.setWindowTitle(QCoreApplication::translate("MainWindow", "Copy"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        QString text;
        try {
            text = selectionText(
                *paged, selectionModel->selection(), [this](int column) { return !view_.isColumnHidden(column); },
                view_.locale(), [&progress](double fraction) {
                    progress.setValue(static_cast<int>(fraction * 1000));
                    return !progress.wasCanceled();
                });
        } catch (const CancelledError&) {
            return;  // the clipboard keeps what it had
        }
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
        return;
    }
    const QString text = selectionText(
        model_.table(), selectionModel->selection(),
        [this](int column) { return !view_.isColumnHidden(column); }, view_.locale());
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
