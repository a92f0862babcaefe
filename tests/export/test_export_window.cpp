// The window's export commands and attribute table, driven through the real widgets with the
// dialogs answered by the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/mainwindow.h"
#include "app/structure_pane.h"
#include "tests/export/h5_scratch.h"
#include "tests/import_wait.h"
#include "tests/scratch_system.h"

// Qt 5.15's offscreen platform never frees its screen; that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    // The leak sanitizer looks this function up by its C name and reads one suppression per line
    // from the text.
    return "leak:libqoffscreen.so\n";
}

namespace {

struct SaveQuestion {
    QString caption, dir, filter;
};

// Stands in for the user: it answers the save dialog with saveAnswer, and keeps each question and
// error text for the test to check, so no real dialog blocks the run.
class AnsweringDialogs : public UserDialogs {
public:
    // Left unset it is a null string, which is also what Qt's file dialog returns when the user
    // cancels.
    QString saveAnswer;
    std::vector<SaveQuestion> saveQuestions;
    std::vector<QString> errors;

    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString getSaveFileName(QWidget*, const QString& caption, const QString& dir,
                            const QString& filter) override {
        saveQuestions.push_back({caption, dir, filter});
        return saveAnswer;
    }
    void showError(QWidget*, const QString&, const QString& text) override { errors.push_back(text); }
};

// Gives each test its own scratch directory and a real MainWindow whose dialogs are answered by
// AnsweringDialogs. Tests set saveAnswer, trigger a command, then look at the recorded questions,
// the errors and the files on disk.
class ExportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps gtest from running the test body.
        ASSERT_TRUE(dir.isValid());
        auto d = std::make_unique<AnsweringDialogs>();
        // Taken before the move, as the window owns the object afterwards; the pointer is good
        // only while the window keeps these dialogs.
        dialogs = d.get();
        window.setDialogs(std::move(d));
    }

    void importSmallRecording() {
        const QString path = dir.filePath("run.h5");
        scratch::writeSmallRecording(path.toStdString());
        // A failed assertion returns from this helper only; the test is marked as failed but
        // carries on.
        ASSERT_TRUE(importing::import(window, path));
    }

    static QByteArray contentOf(const QString& path) {
        QFile f(path);
        // The marker tells a file that cannot be opened from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Rows of the attribute table as "name=value".
    QStringList attributeRows() const {
        QStringList rows;
        for (const auto& [name, value] : window.structurePane().attributeRows()) rows << name + "=" + value;
        return rows;
    }

    // Declared before window, so it is destroyed after it and the directory still exists while the
    // window closes.
    QTemporaryDir dir;
    MainWindow window;
    AnsweringDialogs* dialogs = nullptr;
};

struct ExportCase {
    const char* name;
    MainWindow::Command command;
    const char* caption;
    const char* proposedName;
    const char* content;
};

void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture with a parameter, so each TEST_P below runs once for the data export and once
// for the metadata export.
class ExportCommands : public ExportWindow, public ::testing::WithParamInterface<ExportCase> {
protected:
    // The tests look at files and errors straight after this, so the export has to be finished
    // when trigger returns.
    void trigger() { window.action(GetParam().command).trigger(); }
};

TEST_P(ExportCommands, AskForANameAndWriteTheFile) {
    importSmallRecording();
    dialogs->saveAnswer = dir.filePath("chosen.csv");
    trigger();
    ASSERT_EQ(dialogs->saveQuestions.size(), 1u);
    EXPECT_EQ(dialogs->saveQuestions[0].caption, GetParam().caption);
    // The proposal lies beside the recording and is built from its base name: run.h5 gives run.csv
    // or run_metadata.csv.
    EXPECT_EQ(dialogs->saveQuestions[0].dir, dir.filePath(GetParam().proposedName));
    EXPECT_EQ(dialogs->saveQuestions[0].filter, "CSV Files(*.csv)");
    EXPECT_TRUE(dialogs->errors.empty());
    EXPECT_EQ(contentOf(dialogs->saveAnswer), GetParam().content);
}

TEST_P(ExportCommands, CancelWritesNothing) {
    importSmallRecording();
    // saveAnswer is still null here, which counts as cancelling.
    trigger();
    EXPECT_EQ(dialogs->saveQuestions.size(), 1u);
    EXPECT_TRUE(dialogs->errors.empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"run.h5"});
}

TEST_P(ExportCommands, FailureIsReportedAndLeavesTheOldFile) {
    importSmallRecording();
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // An existing directory cannot be replaced by a file, so the export has to fail whatever
    // permissions the test runs with.
    dialogs->saveAnswer = dir.filePath("folder");
    trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_TRUE(dialogs->errors[0].contains(dialogs->saveAnswer)) << dialogs->errors[0].toStdString();
    EXPECT_TRUE(QFileInfo(dialogs->saveAnswer).isDir());
}

// Neither the recording nor a link to it is ever replaced by an export.
TEST_P(ExportCommands, RefuseToOverwriteTheOpenRecording) {
    importSmallRecording();
    const QByteArray before = contentOf(dir.filePath("run.h5"));
    // The link's target is relative and so resolves from the link's own directory, to the open
    // run.h5. Its name ends in .csv, so a check of the extension or of the path's text alone would
    // not notice it.
    ASSERT_TRUE(QFile::link("run.h5", dir.filePath("link.csv")));
    for (const QString& name : {QString("run.h5"), QString("link.csv")}) {
        dialogs->saveAnswer = dir.filePath(name);
        trigger();
    }
    // One error for each name: the direct path and the link must both be refused.
    ASSERT_EQ(dialogs->errors.size(), 2u);
    EXPECT_TRUE(dialogs->errors[0].contains("open recording")) << dialogs->errors[0].toStdString();
    EXPECT_EQ(contentOf(dir.filePath("run.h5")), before);
}

TEST_P(ExportCommands, FullDiskIsReportedAndKeepsTheOldFile) {
    importSmallRecording();
    ASSERT_TRUE(QDir(dir.path()).mkdir("disk"));
    const scratch::SmallDisk disk(dir.filePath("disk").toStdString(), 64);
    // Where the small disk cannot be mounted, the test is skipped with the reason.
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    dialogs->saveAnswer = dir.filePath("disk/out.csv");
    {
        QFile old(dialogs->saveAnswer);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
    }
    // Filled only after the old file is written, which itself needs space.
    scratch::fillDisk(dir.filePath("disk").toStdString());
    trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_TRUE(dialogs->errors[0].contains("No space left on device")) << dialogs->errors[0].toStdString();
    EXPECT_EQ(contentOf(dialogs->saveAnswer), "old");
    // Hidden files are listed too, so a temporary file left behind by the failed export would show
    // up here.
    EXPECT_EQ(QDir(dir.filePath("disk")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"filler", "out.csv"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ExportCommands,
    ::testing::Values(ExportCase{"data", MainWindow::Command::ExportData, "Export CSV Data", "run.csv",
                                 scratch::kSmallRecordingData},
                      ExportCase{"metadata", MainWindow::Command::ExportMetadata, "Export CSV Metadata",
                                 "run_metadata.csv", scratch::kSmallRecordingMetadata}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

TEST_F(ExportWindow, ExportTwiceReplacesTheFile) {
    importSmallRecording();
    dialogs->saveAnswer = dir.filePath("out.csv");
    {
        QFile f(dialogs->saveAnswer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Far longer than the export, so writing over it without truncating would leave a tail of
        // x and fail the comparison.
        f.write(QByteArray(4096, 'x'));
    }
    window.action(MainWindow::Command::ExportData).trigger();
    // The first run replaces a foreign file, the second the export's own output.
    window.action(MainWindow::Command::ExportData).trigger();
    EXPECT_EQ(contentOf(dialogs->saveAnswer), scratch::kSmallRecordingData);
}

TEST_F(ExportWindow, AttributeTableOfTopLevelAndChildGroups) {
    const QString path = dir.filePath("attrs.h5");
    {
        // The block closes the file and its groups before the window opens the same path.
        H5::H5File file(path.toStdString(), H5F_ACC_TRUNC);
        H5::Group card = file.createGroup("Card");
        scratch::integer(card, "alpha", 1);
        scratch::integer(card, "Zeta", 2);
        // A ch1 also exists at the root with another value, so finding the group by its last name
        // alone could show the wrong attributes.
        scratch::text(card.createGroup("ch1"), "Where", "inside Card");
        card.createGroup("ch2");
        scratch::text(file.createGroup("ch1"), "Where", "at the root");
    }
    ASSERT_TRUE(importing::import(window, path));
    StructurePane& structure = window.structurePane();
    const QTableWidget* table = &structure.attributeTable();
    ASSERT_EQ(structure.groupLines().value(0), "Card");

    ASSERT_TRUE(structure.selectGroup("/Card"));
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Attribute");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Value");
    // Ordered by character code, capitals first: Zeta comes before alpha although alpha was
    // created first.
    EXPECT_EQ(attributeRows(), (QStringList{"Zeta=2", "alpha=1"}));
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(table->currentColumn(), 0);

    ASSERT_TRUE(structure.selectGroup("/Card/ch1"));
    EXPECT_EQ(attributeRows(), QStringList{"Where=inside Card"});

    ASSERT_TRUE(structure.selectGroup("/Card/ch2"));
    // A group without attributes leaves the headers in place but no rows, hence no current item.
    EXPECT_EQ(attributeRows(), QStringList{});
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Value");
    EXPECT_EQ(table->currentItem(), nullptr);

    structure.selectNothing();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->columnCount(), 2);
}

TEST_F(ExportWindow, GroupThatCannotBeOpenedShowsWhyInTheTable) {
    importSmallRecording();
    StructurePane& structure = window.structurePane();
    QTreeWidgetItem* channel = structure.findGroup("/Module A/ch1");
    ASSERT_NE(channel, nullptr);
    // Renames the tree item only; the file still calls the group ch1, so opening the path built
    // from the tree fails.
    setGroupName(*channel, "gone");
    ASSERT_TRUE(structure.selectGroup("/Module A/gone"));
    const QTableWidget* table = &structure.attributeTable();
    // The reason takes the place of the attributes, as a single row with the text in the value
    // column; no error dialog appears.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_TRUE(table->item(0, 1)->text().contains("/Module A/gone"))
        << table->item(0, 1)->text().toStdString();
    EXPECT_TRUE(dialogs->errors.empty());
}

// A name that is not UTF-8 cannot survive a trip through the tree's text: the attribute table and
// the metadata export use the file's own bytes, as orvik-convert does.
TEST_F(ExportWindow, GroupNamesThatAreNotUtf8) {
    const QString path = dir.filePath("latin1.h5");
    // Split in two because C is a hex digit and would otherwise be read as part of the escape. The
    // lone byte b0 is not valid UTF-8.
    const std::string card =
        "Temp \xb0"
        "C";
    {
        H5::H5File file(path.toStdString(), H5F_ACC_TRUNC);
        H5::Group group = file.createGroup(card);
        scratch::integer(group, "Serial", 17);
        H5::Group ch = group.createGroup("ch\xb5");
        scratch::sampleRate(ch, 1000);
        scratch::floatSamples(ch, {{12, 0, {0.5f}}});
    }
    ASSERT_TRUE(importing::import(window, path));
    StructurePane& structure = window.structurePane();
    // The path is passed as the file's raw bytes, not as text read back from the tree.
    ASSERT_TRUE(structure.selectGroup("/" + card));
    EXPECT_EQ(attributeRows(), QStringList{"Serial=17"});
    ASSERT_TRUE(structure.selectGroup("/" + card + "/ch\xb5"));
    EXPECT_EQ(attributeRows(), QStringList{"Sample Rate=1000"});

    dialogs->saveAnswer = dir.filePath("m.csv");
    window.action(MainWindow::Command::ExportMetadata).trigger();
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(dialogs->errors.empty()) << dialogs->errors.front().toStdString();
    // Joined as a QByteArray, which appends the bytes unchanged; a QString would decode them and
    // lose b0 and b5.
    const QByteArray expected =
        QByteArray(",Serial\r\n") + card.c_str() + ",17\r\n\r\n,Sample Rate\r\nch\xb5,1000\r\n";
    EXPECT_EQ(contentOf(dialogs->saveAnswer), expected);
}

TEST_F(ExportWindow, NoFileNoAttributes) {
    StructurePane& structure = window.structurePane();
    // Fills the tree without opening a file, so the selected group has nothing to read from: the
    // table keeps its two columns and shows no rows.
    structure.showGroups({"Module A"}, {});
    ASSERT_TRUE(structure.selectGroup("/Module A"));
    EXPECT_EQ(structure.attributeTable().rowCount(), 0);
    EXPECT_EQ(structure.attributeTable().columnCount(), 2);
}

// A name ending in .parquet gets the Parquet file the converter writes for it: the dialog asks
// as always, and the file starts and ends with the format's magic.
TEST_F(ExportWindow, ExportDataToAParquetName) {
    importSmallRecording();
    // The ending of the chosen name alone selects the format; the command is the ordinary data
    // export and its filter still offers only CSV.
    dialogs->saveAnswer = dir.filePath("chosen.parquet");
    window.action(MainWindow::Command::ExportData).trigger();
    ASSERT_EQ(dialogs->saveQuestions.size(), 1u);
    EXPECT_EQ(dialogs->saveQuestions[0].filter, "CSV Files(*.csv)");
    EXPECT_TRUE(dialogs->errors.empty());
    const QByteArray bytes = contentOf(dialogs->saveAnswer);
    EXPECT_TRUE(bytes.startsWith("PAR1"));
    EXPECT_TRUE(bytes.endsWith("PAR1"));
    EXPECT_TRUE(bytes.contains("orvik.attributes"));
}

}  // namespace
