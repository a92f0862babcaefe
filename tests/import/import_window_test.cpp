/*
 * Runs whole imports through the main window, by menu, by path or by drop, and checks what the
 * window holds afterwards. A test writes a recording into a temporary folder, gets its path to the
 * window and then reads back the tree, the data model, the file path and the errors shown. Dialogs
 * are replaced by a fake whose answers are queued beforehand and whose captions, filters and error
 * texts are recorded. Tests of failing imports load a good recording first and compare the window
 * with that state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <H5Cpp.h>
#include <qcustomplot.h>

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QTableView>

#include "app/mainwindow.h"
#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "plot/plot_pane.h"
#include "tests/import_wait.h"
#include "tests/fake_dialogs.h"
#include "tests/fixture_writer.h"
#include "tests/import/crashing_recordings.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

// Members are destroyed in reverse order, so the window goes before the dialog record and the
// temporary folder holding the files it opened.
class ImportWindow : public ::testing::Test {
protected:
    // The window owns the fake, while the test keeps the shared state: answers queued later in
    // dialogs reach the window, and what the window reports can be read there.
    ImportWindow() { window.setDialogs(std::make_unique<FakeDialogs>(dialogs)); }

    // Writes two groups with two channels each. All four channels start at second 1 and hold three
    // samples at 100 per second, so they share the times 1.00, 1.01 and 1.02.
    std::string twoCards(const std::string& name, const char* second = "Card 2") {
        const std::string path = dir.file(name);
        Fixture f(path);
        for (std::string card : {std::string("Card 1"), std::string(second)}) {
            // ch10 comes first both in creation order and in plain text order, so a tree listing
            // ch2 before ch10 shows that the numbers in names are compared as numbers.
            for (const char* ch : {"/ch10", "/ch2"}) {
                f.channel(card + ch, 100.0).samples(card + ch, SampleType::Float32, {{TimeStamp::at(1, 0), {1, 2, 3}}});
            }
        }
        // The file must be complete on disk before the window opens it.
        f.close();
        return path;
    }

    QStringList tree() const { return window.structurePane().groupLines(); }

    // True only when all four actions are enabled; false means that at least one is not.
    bool dataActionsEnabled() const {
        using C = MainWindow::Command;
        return window.action(C::ExportData).isEnabled() && window.action(C::ExportMetadata).isEnabled() &&
               window.action(C::PlotAll).isEnabled() && window.action(C::PlotSelected).isEnabled();
    }

    TempDir dir;
    FakeDialogs::Shared dialogs;
    MainWindow window;
};

TEST_F(ImportWindow, MenuImportFillsTreeTableAndActions) {
    const std::string path = twoCards("run.h5");
    // Queued before the trigger, because the file dialog asks for its answer while the action
    // runs.
    dialogs.answers.push_back(QString::fromStdString(path));
    ASSERT_TRUE(importing::trigger(window, window.action(MainWindow::Command::Import)));

    EXPECT_EQ(dialogs.captions, QStringList{"Open Full Calibration File"});
    EXPECT_EQ(dialogs.directories, QStringList{QString()});
    EXPECT_EQ(dialogs.filters, QStringList{"HDF5 Documents (*.h5)"});
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(tree(), (QStringList{"Card 1", "  ch2", "  ch10", "Card 2", "  ch2", "  ch10"}));
    ASSERT_NE(window.recording(), nullptr);
    EXPECT_EQ(window.recording()->contents.groupChannelLists, (std::vector<std::vector<std::string>>{{"ch2", "ch10"}, {"ch2", "ch10"}}));
    EXPECT_EQ(window.samples().view().model(), &window.dataModel());
    // One column more than the four channels, and three rows rather than twelve because the
    // channels share their sample times.
    EXPECT_EQ(window.dataModel().columnCount(), 5);
    EXPECT_EQ(window.dataModel().rowCount(), 3);
    EXPECT_TRUE(dataActionsEnabled());
    EXPECT_EQ(window.filePath(), QString::fromStdString(path));
    EXPECT_FALSE(window.plot().customPlot().isVisible());
    EXPECT_EQ(window.windowTitle(), "Orvik Data Viewer");
}

TEST_F(ImportWindow, SecondImportLeavesNothingOfTheFirst) {
    ASSERT_TRUE(importing::open(window, QString::fromStdString(twoCards("first.h5"))));
    // The second group and the suffix differ from the first file's, so a leftover "Card 2" or an
    // old path would show.
    ASSERT_TRUE(importing::open(window, QString::fromStdString(twoCards("second.hdf5", "Slot 9"))));
    EXPECT_EQ(tree(), (QStringList{"Card 1", "  ch2", "  ch10", "Slot 9", "  ch2", "  ch10"}));
    // Both groups hold channels of the same names; the number from the group name, 1 for "Card 1"
    // and 9 for "Slot 9", keeps them apart.
    EXPECT_EQ(window.dataModel().channelNames(), (std::vector<std::string>{"1!ch2", "1!ch10", "9!ch2", "9!ch10"}));
    EXPECT_TRUE(window.filePath().endsWith("second.hdf5"));
}

TEST_F(ImportWindow, FailedImportKeepsEverythingAndSaysWhy) {
    const QString good = QString::fromStdString(twoCards("good.h5"));
    ASSERT_TRUE(importing::open(window, good));
    const QStringList before = tree();

    const std::string bad = dir.file("bad.h5");
    {
        // The inner scope destroys the fixture before the import opens its file.
        Fixture f(bad);
        // The rate of 0 is what makes this channel unreadable; its record is otherwise ordinary,
        // and the error has to name the group.
        f.channel("G/a", 0.0).samples("G/a", SampleType::Float32, {{TimeStamp::at(1, 0), {1}}});
    }
    window.samples().view().selectColumn(1);
    EXPECT_FALSE(importing::open(window, QString::fromStdString(bad)));

    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QString::fromStdString(bad))) << dialogs.errors[0].toStdString();
    EXPECT_TRUE(dialogs.errors[0].contains("/G/a")) << dialogs.errors[0].toStdString();
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(window.filePath(), good);
    EXPECT_EQ(window.dataModel().columnCount(), 5);
    EXPECT_EQ(window.samples().view().model(), &window.dataModel());
    // The previous file is still open: its groups can still be read.
    ASSERT_TRUE(window.structurePane().selectGroup("/Card 1/ch2"));
    // Still the one error from the failed import: selecting the group added none.
    EXPECT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();
}

// A file that crashes the HDF5 library ends only the reader: the window says so and keeps what
// it showed.
TEST_F(ImportWindow, LibraryCrashKeepsTheWindowAndItsRecording) {
    const QString good = QString::fromStdString(twoCards("good.h5"));
    ASSERT_TRUE(importing::open(window, good));
    const QStringList before = tree();
    const std::vector<fixture::CrashingRecording> crashing = fixture::crashingRecordings();
    // Guards the calls to front() below, which are undefined on an empty vector.
    ASSERT_FALSE(crashing.empty());
    const std::string bad = dir.file(crashing.front().name + ".h5");
    crashing.front().write(bad);
    EXPECT_FALSE(importing::open(window, QString::fromStdString(bad)));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QString::fromStdString(bad))) << dialogs.errors[0].toStdString();
    EXPECT_TRUE(dialogs.errors[0].contains("the window keeps what it showed")) << dialogs.errors[0].toStdString();
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(window.filePath(), good);
    EXPECT_EQ(window.dataModel().columnCount(), 5);
    // A later import works as ever.
    EXPECT_TRUE(importing::open(window, QString::fromStdString(twoCards("after.h5"))));
}

// A FIFO would block HDF5 for ever, and a folder gets HDF5's dump of descriptors: both are
// refused at once with one plain line, and the window keeps its recording.
TEST_F(ImportWindow, SpecialFilesAreRefusedAtOnce) {
    const QString good = QString::fromStdString(twoCards("good.h5"));
    ASSERT_TRUE(importing::open(window, good));
    // Both names end in .h5, so they pass the suffix check and are refused for what they are.
    // Nothing writes to the FIFO, so a plain open for reading would wait.
    ASSERT_EQ(::mkfifo(dir.file("fifo.h5").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.h5").c_str(), 0755), 0);
    EXPECT_FALSE(importing::open(window, QString::fromStdString(dir.file("fifo.h5"))));
    EXPECT_FALSE(importing::open(window, QString::fromStdString(dir.file("folder.h5"))));
    ASSERT_EQ(dialogs.errors.size(), 2);
    EXPECT_TRUE(dialogs.errors[0].endsWith("fifo.h5: is not a regular file")) << dialogs.errors[0].toStdString();
    EXPECT_TRUE(dialogs.errors[1].endsWith("folder.h5: is a folder")) << dialogs.errors[1].toStdString();
    EXPECT_EQ(window.filePath(), good);
}

TEST_F(ImportWindow, RejectedSuffixOrCancelChangesNothing) {
    // The suffix is matched by case and only at the end of the name: "run.H5" fails the first
    // rule, "run.hdf5.bak" the second. None of these files exists, so the refusal comes from the
    // name alone.
    for (const char* name : {"run.H5", "run.hdf5.bak", "run.txt"}) {
        dialogs.answers.push_back(QString::fromStdString(dir.file(name)));
        // Triggered without waiting for an import to finish, since none starts.
        window.action(MainWindow::Command::Import).trigger();
    }
    dialogs.answers.push_back(QString());  // cancelled
    window.action(MainWindow::Command::Import).trigger();

    // Four dialogs but three errors: cancelling is silent.
    ASSERT_EQ(dialogs.errors.size(), 3);
    for (const QString& e : dialogs.errors) EXPECT_TRUE(e.contains(".h5, .hdf or .hdf5")) << e.toStdString();
    EXPECT_TRUE(window.filePath().isEmpty());
    EXPECT_FALSE(dataActionsEnabled());
    EXPECT_EQ(window.samples().view().model(), nullptr);
}

TEST_F(ImportWindow, DroppedFileIsImported) {
    const QString path = QString::fromStdString(twoCards("dropped.h5"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // The event keeps only a pointer to the mime data, which therefore has to outlive both events.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Connected before the drop is sent, so that the signal cannot be missed.
    QSignalSpy finished(&window, &MainWindow::importFinished);
    QCoreApplication::sendEvent(&window, &drop);
    // wait() runs the event loop and counts only signals arriving meanwhile, so the drop handler
    // has to return before the import finishes. The limit is 120 seconds.
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_EQ(window.filePath(), path);
    EXPECT_EQ(window.dataModel().columnCount(), 5);
}

}  // namespace
