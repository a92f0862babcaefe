// The clipboard text of a table selection: which rows and columns, which cells, their texts.
#include "table/selection_text.h"

#include <gtest/gtest.h>

#include "table/dataset_model.h"

namespace {

// Channels A, B, C over 4 rows at 1 s steps (1.5 s for row 1); B has no value in row 2, C only in
// rows 0 and 3.
SampleTable sample() {
    SampleTable t;
    const std::uint32_t ns[] = {0, 500000000, 0, 0};
    for (std::uint32_t r = 0; r < 4; ++r) {
        // The values of A are 1.5, 2.5, 3.5 and 4.5, so a copied number shows which row it came
        // from.
        t.addValue(10 + r, ns[r], "A", 1.5f + float(r));
        // The factor is 2^-9, exact in a float, and its seven significant digits end in 5. That
        // makes row 0 a true tie when six digits are shown.
        if (r != 2) t.addValue(10 + r, ns[r], "B", -0.001953125f * float(r + 1));
        if (r == 0 || r == 3) t.addValue(10 + r, ns[r], "C", 123456789.0f);
    }
    t.finish();
    return t;
}

// Corners in model rows and columns, both ends included. Column 0 is the time, so A, B and C are
// 1, 2 and 3.
struct Rect {
    int top, left, bottom, right;
};

// Runs selectionText on a model built from the table, with hidden given as model columns. The
// selection refers to the model's indexes, so the model is declared first and outlives it.
QString copy(SampleTable table, const std::vector<Rect>& rects, std::vector<int> hidden = {}) {
    DataSetModel model;
    model.setTable(std::move(table));
    QItemSelection selection;
    for (const Rect& r : rects) selection.select(model.index(r.top, r.left), model.index(r.bottom, r.right));
    return selectionText(
        *model.source(), selection,
        [&](int c) { return std::find(hidden.begin(), hidden.end(), c) == hidden.end(); }, QLocale::c());
}

TEST(SelectionText, RowsAndColumnsTheSelectionSpans) {
    struct Case {
        const char* what;
        std::vector<Rect> rects;
        std::vector<int> hidden;
        const char* text;
    };
    // In the case of two ranges, rows 0 and 3 and columns A and C are spanned. A in row 3 and C in
    // row 0 do have values, but neither was selected, so their cells are empty while the tabs keep
    // the columns aligned.
    const Case cases[] = {
        {"nothing", {}, {}, ""},
        {"one value", {{0, 1, 0, 1}}, {}, "A\n1.5\n"},
        {"block with time and a missing value",
         {{1, 0, 2, 2}},
         {},
         "Time\tA\tB\n11.500000000\t2.5\t-0.00390625\n12.000000000\t3.5\t\n"},
        {"two ranges: unselected cells between them are empty",
         {{0, 1, 0, 1}, {3, 3, 3, 3}},
         {},
         "A\tC\n1.5\t\n\t1.23457e+08\n"},
        // Qt rounds the tie at the sixth digit away from zero, as the table shows it.
        {"rows between ranges are left out",
         {{0, 2, 0, 2}, {3, 2, 3, 2}},
         {},
         "B\n-0.00195313\n-0.0078125\n"},
        {"hidden columns are left out", {{0, 0, 0, 3}}, {1, 3}, "Time\tB\n10.000000000\t-0.00195313\n"},
        {"overlapping ranges count once", {{0, 1, 1, 1}, {1, 1, 2, 1}}, {}, "A\n1.5\n2.5\n3.5\n"},
        {"columns in table order whatever the selection order",
         {{3, 3, 3, 3}, {3, 1, 3, 1}},
         {},
         "A\tC\n4.5\t1.23457e+08\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(copy(sample(), c.rects, c.hidden).toStdString(), c.text) << c.what;
}

// The channel names appear in the header line, where a bare tab would split one column into two.
// Such a cell is wrapped in quotes and the quotes inside it are doubled.
TEST(SelectionText, CellsWithTabsOrQuotesAreQuoted) {
    SampleTable t;
    t.addValue(1, 0, "a\tb", 1);
    t.addValue(1, 0, "say \"x\"", 2);
    t.finish();
    EXPECT_EQ(copy(std::move(t), {{0, 1, 0, 2}}).toStdString(), "\"a\tb\"\t\"say \"\"x\"\"\"\n1\t2\n");
}

TEST(SelectionText, ValuesFollowTheLocale) {
    // Calls selectionText directly because copy always passes the C locale; German turns 1.5 into
    // 1,5.
    DataSetModel model;
    model.setTable(sample());
    QItemSelection selection(model.index(0, 1), model.index(0, 1));
    EXPECT_EQ(selectionText(
                  *model.source(), selection, [](int) { return true; }, QLocale(QLocale::German)),
              "A\n1,5\n");
}

}  // namespace
