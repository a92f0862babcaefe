// The table view's selected cells as tab-separated text for the clipboard: a line of column
// names, then one line per row the selection touches. No widget involved.
#pragma once

#include <QItemSelection>
#include <QLocale>
#include <QString>
#include <functional>

#include "table/row_source.h"
#include "table/row_span.h"

// Columns and rows are those some selected cell lies in, in table order; columns for which
// columnShown is false are left out. A cell reads as the table shows it (time text, or the value
// as the view's locale writes a float) when it is selected and holds a value, and is empty
// otherwise. A cell holding a tab, line break or double quote is quoted as in CSV. Empty text
// when nothing is selected. window: how the view's rows map to the table's. progress is told the
// fraction done now and then, and returning false cancels (CancelledError). Throws OrvikError when
// cells cannot be read.
QString selectionText(const RowSource& table, const QItemSelection& selection,
                      const std::function<bool(int column)>& columnShown, const QLocale& locale,
                      const std::function<bool(double fraction)>& progress = {}, const RowWindow& window = {});
