/*
 * Fills a table model with a few samples and checks what a Qt view would read from it: row and
 * column counts, cell values, headers and the roles that stay empty. Where samples are added,
 * finish() follows before anything is read. ModelCheck runs Qt's own model tester beside two of
 * the tests and turns its logged complaints into failures; it is declared after the model so that
 * it is destroyed first.
 */
#include "table/dataset_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStringList>
#include <memory>

namespace {

// Runs the model tester and fails the test on every complaint it logs.
class ModelCheck {
public:
    // The handler goes in before the tester, which already checks the model while being
    // constructed.
    explicit ModelCheck(QAbstractItemModel* model) {
        complaints().clear();
        // Qt takes a plain function pointer, so the lambda can capture nothing and complaints go
        // to a static list, which is why it is cleared first. Messages of other categories are
        // dropped while the handler is in place.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QString(context.category) == "qt.modeltest") complaints().append(text);
        });
        tester_ = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelCheck() {
        // The tester ends first, while its complaints are still being caught; only then is the old
        // handler put back.
        tester_.reset();
        qInstallMessageHandler(previous_);
        EXPECT_TRUE(complaints().isEmpty()) << complaints().join("\n").toStdString();
    }

private:
    static QStringList& complaints() {
        static QStringList list;
        return list;
    }
    QtMessageHandler previous_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

// Three values make two rows, as both 12 s values share a stamp. ch10 is added first, yet ch2
// takes column 1: channels are ordered by number, not by arrival or plain text.
DataSetModel& twoChannelModel(DataSetModel& model) {
    model.addValue(12, 42, "ch10", 0.0F);
    model.addValue(12, 42, "ch2", 1.5F);
    model.addValue(13, 0, "ch10", -2.0F);
    model.finish();
    return model;
}

TEST(DataSetModel, EmptyModelHasOnlyTheTimeColumn) {
    DataSetModel model;
    ModelCheck check(&model);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Time");
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal).isValid());
}

TEST(DataSetModel, CellsShowTimeTextAndFloatValues) {
    DataSetModel model;
    twoChannelModel(model);
    ModelCheck check(&model);
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), 3);

    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "12.000000042");
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "13.000000000");

    const QVariant stored = model.data(model.index(0, 1));
    EXPECT_EQ(stored.userType(), QMetaType::Float);
    EXPECT_EQ(stored.toFloat(), 1.5F);
    const QVariant zero = model.data(model.index(0, 2));
    ASSERT_TRUE(zero.isValid());  // a stored 0.0 is a number, not a missing cell
    EXPECT_EQ(zero.toFloat(), 0.0F);
    EXPECT_FALSE(model.data(model.index(1, 1)).isValid());  // no ch2 value at 13 s
    EXPECT_EQ(model.data(model.index(1, 2)).toFloat(), -2.0F);
}

TEST(DataSetModel, HeadersAndRoles) {
    DataSetModel model;
    twoChannelModel(model);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Time");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "ch2");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "ch10");  // section == channel count
    EXPECT_FALSE(model.headerData(3, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());  // rows carry no numbers

    for (int role : {Qt::EditRole, Qt::ToolTipRole, Qt::TextAlignmentRole, Qt::DecorationRole}) {
        EXPECT_FALSE(model.data(model.index(0, 0), role).isValid()) << role;
        EXPECT_FALSE(model.data(model.index(0, 1), role).isValid()) << role;
        EXPECT_FALSE(model.headerData(0, Qt::Horizontal, role).isValid()) << role;
    }
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(model.index(0, 1), 3.0F));
}

TEST(DataSetModel, NamesAreReadAsUtf8) {
    DataSetModel model;
    // The literal is split because C is a hex digit and would be read as part of the \xb0 escape.
    model.addValue(1, 0, "Temp \xc2\xb0" "C", 1.0F);
    model.finish();
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Temp \u00b0C"));
}

}  // namespace
