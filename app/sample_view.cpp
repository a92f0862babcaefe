#include "app/sample_view.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>

#include "table/dataset_model.h"
#include "table/selection_text.h"

SampleView::SampleView(QTableView& view, const DataSetModel& model,
                       std::function<void(const std::function<void()>&)> guard)
    : QObject(&view), view_(view), model_(model), guard_(std::move(guard)) {
    view_.installEventFilter(this);
}

bool SampleView::eventFilter(QObject* watched, QEvent* event) {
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
}

void SampleView::unhideAllColumns() {
    const int channels = int(model_.channelNames().size());
    for (int c = 0; c <= channels; ++c) view_.setColumnHidden(c, false);
}
