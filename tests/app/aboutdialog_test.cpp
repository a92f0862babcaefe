// The about box: its grid, texts, logos and window flags, and the resources compiled in.
#include "app/aboutdialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QTextDocument>

#include "tests/app/tagging_translator.h"

namespace {

QLabel* label(AboutDialog& dialog, const char* name) {
    return dialog.findChild<QLabel*>(QString::fromLatin1(name));
}

// Lets QTextDocument parse the markup, so tags drop out and entities are decoded: "&amp;" comes
// back as "&".
QString plain(const QString& richText) {
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}

}  // namespace

TEST(AboutDialog, GridPlacesHeadlineVersionAndLogos) {
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.objectName(), "AboutDialog");
    EXPECT_EQ(dialog.size(), QSize(400, 160));
    auto* grid = dialog.findChild<QGridLayout*>("gridLayout");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(dialog.layout(), grid);

    struct Cell {
        const char* name;
        int row, column, rowSpan, columnSpan;
    };
    // label_4 covers rows 2 and 3 of column 0, while label_3 sits in row 3, column 2, so the two
    // logos share the last row with column 1 between them.
    const Cell cells[] = {
        {"label", 0, 0, 1, 3},
        {"label_2", 1, 0, 1, 3},
        {"label_4", 2, 0, 2, 1},
        {"label_3", 3, 2, 1, 1},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.name);
        QLabel* l = label(dialog, c.name);
        ASSERT_NE(l, nullptr);
        const int index = grid->indexOf(l);
        // indexOf gives -1 for a widget the grid does not hold. Stopping here matters because
        // getItemPosition would then leave the four integers unset.
        ASSERT_GE(index, 0);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(std::make_tuple(row, column, rowSpan, columnSpan),
                  std::make_tuple(c.row, c.column, c.rowSpan, c.columnSpan));
        // An empty alignment means the label fills its whole cell instead of being placed at an
        // edge or in the middle.
        EXPECT_EQ(grid->itemAt(index)->alignment(), Qt::Alignment());
    }
    // Catches an extra item in the grid, which the loop over known names would miss.
    EXPECT_EQ(grid->count(), 4);
    EXPECT_FALSE(label(dialog, "label")->hasScaledContents());
}

TEST(AboutDialog, TextsAreTheHeadlineAndVersion) {
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "About");
    QLabel* headline = label(dialog, "label");
    QLabel* version = label(dialog, "label_2");
    EXPECT_EQ(
        headline->text(),
        "<html><head/><body><p align=\"center\"><span style=\" font-size:18pt;\">Orvik HDF5 Data Viewer "
        "&amp; Converter</span></p></body></html>");
    EXPECT_EQ(version->text(), "<html><head/><body><p align=\"center\">Version 1.0.0</p></body></html>");
    // Shown as rich text: a single ampersand, nothing of the markup.
    EXPECT_EQ(headline->textFormat(), Qt::AutoText);
    // With AutoText the label itself decides between plain and rich text by this same test, so a
    // text that failed it would show its tags to the user.
    EXPECT_TRUE(Qt::mightBeRichText(headline->text()));
    EXPECT_EQ(plain(headline->text()), "Orvik HDF5 Data Viewer & Converter");
    EXPECT_EQ(plain(version->text()), "Version 1.0.0");
}

TEST(AboutDialog, TextsComeThroughTranslationInTheDialogsContext) {
    // Made before the dialog, because the texts are looked up while the dialog is constructed.
    TaggingTranslator translator;
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "[AboutDialog] About");
    EXPECT_TRUE(label(dialog, "label_2")->text().startsWith("[AboutDialog] <html>"));
    // An empty text stays empty and gets no tag, so a logo label shows no stray text under
    // translation either.
    EXPECT_TRUE(label(dialog, "label_4")->text().isEmpty());
}

// Setting a text on a QLabel, even an empty one, drops its pixmap. The logos therefore survive
// only if each pixmap is set after the text, which these checks pin down.
TEST(AboutDialog, BothLogosSurviveTheEmptyLabelTexts) {
    AboutDialog dialog(nullptr);
    struct Logo {
        const char* name;
        QSize size;
    };
    for (const Logo& logo : {Logo{"label_4", QSize(103, 67)}, Logo{"label_3", QSize(145, 39)}}) {
        SCOPED_TRACE(logo.name);
        QLabel* l = label(dialog, logo.name);
        EXPECT_TRUE(l->text().isEmpty());
        const QPixmap pixmap = l->pixmap(Qt::ReturnByValue);
        EXPECT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), logo.size);
    }
}

TEST(AboutDialog, TitleBarHasCloseButtonButNoContextHelp) {
    AboutDialog dialog(nullptr);
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    // The window type is a number in the low bits, and other types such as Qt::Tool contain the
    // bits of Qt::Dialog. Masking and comparing for equality tells them apart, where testFlag
    // would not.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_FALSE(dialog.isVisible());
}

TEST(Resources, RootHoldsExactlyTheThreeImagesInTheirFormats) {
    // Only files directly in the root are listed, not directories. The sort is case-sensitive,
    // which puts "Orvik.ico" before the lower-case names.
    EXPECT_EQ(QDir(":/").entryList(QDir::Files, QDir::Name),
              (QStringList{"Orvik.ico", "lumora.png", "pelmar-logo.gif"}));

    struct Image {
        const char* path;
        QByteArray format;
        QSize size;
    };
    // The two logo sizes are the pixmap sizes expected in the dialog, so the images are shown
    // unscaled. A path without the slash after the colon is also found from the resource root.
    const Image images[] = {
        {":/lumora.png", "png", QSize(103, 67)},
        {":/pelmar-logo.gif", "gif", QSize(145, 39)},
        {":Orvik.ico", "ico", QSize(32, 32)},
    };
    for (const Image& i : images) {
        SCOPED_TRACE(i.path);
        QImageReader reader(QString::fromLatin1(i.path));
        EXPECT_EQ(reader.format(), i.format);
        // One image each: the GIF is not animated and the icon file holds a single size.
        EXPECT_EQ(reader.imageCount(), 1);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), i.size);
    }
    EXPECT_TRUE(QImage(":/lumora.png").hasAlphaChannel());

    const QIcon icon(":Orvik.ico");
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
}
