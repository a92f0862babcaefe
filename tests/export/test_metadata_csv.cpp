// The metadata CSV on small files written here: sections, labels, columns and quoting.
#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>

#include "export/metadata_csv.h"
#include "common/orvik_error.h"
#include "import/group_attributes.h"
#include "tests/export/h5_scratch.h"

namespace {

using Groups = std::vector<std::string>;
using Lists = std::vector<std::vector<std::string>>;

// The groups and their attributes as the reader collects them; a group that cannot be opened is
// left out, as it never reaches a recording.
RecordingContents contentsOf(const H5::H5File& file, const Groups& groups, const Lists& lists) {
    // Groups and lists are copied as given, even where opening fails below, so a name can be
    // listed without having attributes. The error test further down depends on this.
    RecordingContents contents;
    contents.topLevelGroups = groups;
    contents.groupChannelLists = lists;
    const auto add = [&](const std::string& path) {
        try {
            contents.attributes.push_back(readGroupAttributes(file.openGroup(path), path));
        } catch (const H5::Exception&) {
        }
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        add("/" + groups[i]);
        // Lists match groups by index and may be fewer; a group past their end adds only itself.
        if (i < lists.size())
            for (const std::string& channel : lists[i]) add("/" + groups[i] + "/" + channel);
    }
    return contents;
}

// The groups and lists are stated apart from the file because they set the row order: ch1, ch2,
// ch10 stays so, where sorting by name would put ch10 second.
struct MetadataCase {
    const char* name;
    std::function<void(H5::H5File&)> write;
    Groups groups;
    Lists lists;
    std::string csv;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class MetadataCsvExamples : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(MetadataCsvExamples, WritesExactBytes) {
    // Declared before the file handles, so it is destroyed after them and the directory is removed
    // once they are closed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("m.h5").toStdString();
    {
        // The inner block closes the file after writing, so the contents are read back through a
        // fresh read-only handle.
        H5::H5File file(path, H5F_ACC_TRUNC);
        GetParam().write(file);
    }
    H5::H5File file(path, H5F_ACC_RDONLY);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeMetadataCsv(contentsOf(file, GetParam().groups, GetParam().lists), buffer);
    EXPECT_EQ(buffer.data().toStdString(), GetParam().csv);
}

using namespace scratch;

// Each expected text is a group table, an empty line and a channel table. A header starts with an
// empty cell above the labels, so without attributes it is just a line break; with no groups at
// all, the two headers and the separator give three line breaks.
INSTANTIATE_TEST_SUITE_P(
    Files, MetadataCsvExamples,
    ::testing::Values(
        MetadataCase{"no_groups", [](H5::H5File&) {}, {}, {}, "\r\n\r\n\r\n"},
        MetadataCase{"one_group_bare_channel_labels",
                     [](H5::H5File& f) {
                         H5::Group m = f.createGroup("Module A");
                         // Serial is created before Model, yet the columns come out sorted by
                         // name.
                         integer(m, "Serial", 17);
                         text(m, "Model", "X1");
                         H5::Group ch1 = m.createGroup("ch1");
                         numeric<double>(ch1, "Sample Rate", H5::PredType::IEEE_F64LE, H5::PredType::NATIVE_DOUBLE,
                                         {}, {500.0});
                         m.createGroup("ch2");
                         // Rate2 exists on this channel alone, so ch1 gets an empty cell for it,
                         // and ch2, without attributes, gets two.
                         integer(m.createGroup("ch10"), "Rate2", 3);
                     },
                     {"Module A"},
                     {{"ch1", "ch2", "ch10"}},
                     ",Model,Serial\r\nModule A,X1,17\r\n\r\n,Rate2,Sample Rate\r\nch1,,500\r\nch2,,\r\nch10,3,\r\n"},
        MetadataCase{"several_groups_prefixed_labels",
                     [](H5::H5File& f) {
                         // With several lists a label starts with what follows the last space of
                         // the group name: "Card 7" gives 7!ch0 and "Slot", having no space, gives
                         // Slot!ch0. Columns are merged over all groups in byte order, so Zeta
                         // precedes alpha.
                         H5::Group a = f.createGroup("Card 7");
                         integer(a.createGroup("ch0"), "alpha", 1);
                         H5::Group b = f.createGroup("Slot");
                         integer(b.createGroup("ch0"), "Zeta", 2);
                         // Nothing follows the final space, so the prefix is empty and the label
                         // is !x.
                         f.createGroup("Trailing ").createGroup("x");
                     },
                     {"Card 7", "Slot", "Trailing "},
                     {{"ch0"}, {"ch0"}, {"x"}},
                     "\r\nCard 7\r\nSlot\r\nTrailing \r\n\r\n,Zeta,alpha\r\n7!ch0,,1\r\nSlot!ch0,2,\r\n!x,,\r\n"},
        MetadataCase{"every_cell_quoted_where_needed",
                     [](H5::H5File& f) {
                         H5::Group g = f.createGroup("a,b");
                         // Header cells follow the same quoting as values: the name is wrapped in
                         // quotes and its own quotes are doubled.
                         text(g, "say \"x\"", "plain");
                         text(g, "quote", "5\" disk");
                         text(g, "comma", "a, b");
                         text(g, "lines", "one\r\ntwo");
                         // An array is written as [1, 2], and its comma is what forces the quotes;
                         // the scalar below needs none.
                         numeric<int>(g, "array", H5::PredType::STD_I32LE, H5::PredType::NATIVE_INT, {2}, {1, 2});
                         numeric<double>(g, "scalar", H5::PredType::IEEE_F64LE, H5::PredType::NATIVE_DOUBLE, {},
                                         {1234.5});
                         g.createGroup("c\"h");
                     },
                     {"a,b"},
                     {{"c\"h"}},
                     ",array,comma,lines,quote,\"say \"\"x\"\"\",scalar\r\n"
                     "\"a,b\",\"[1, 2]\",\"a, b\",\"one\r\ntwo\",\"5\"\" disk\",plain,1234.5\r\n"
                     "\r\n\r\n\"c\"\"h\"\r\n"},
        MetadataCase{"utf8_names_and_values",
                     [](H5::H5File& f) {
                         // The literals are split because a hex escape takes in every hex digit
                         // after it: unsplit, the d of "dul" would join \xb6.
                         H5::Group g = f.createGroup("M\xc3\xb6" "dul");
                         text(g, "Einheit", "\xc2\xb0" "C");
                         g.createGroup("k\xc3\xa4" "l");
                     },
                     {"M\xc3\xb6" "dul"},
                     {{"k\xc3\xa4" "l"}},
                     ",Einheit\r\nM\xc3\xb6" "dul,\xc2\xb0" "C\r\n\r\n\r\nk\xc3\xa4" "l\r\n"},
        MetadataCase{"empty_values_keep_their_columns",
                     [](H5::H5File& f) {
                         H5::Group g = f.createGroup("g");
                         // An attribute with a null dataspace exists but holds no value; it must
                         // still get its column, with an empty cell.
                         g.createAttribute("null", H5::PredType::STD_I32LE, H5::DataSpace(H5S_NULL));
                         // The explicit length keeps the two zero bytes, which a plain literal
                         // would lose; the expected cell shows that this padding is dropped.
                         fixedText(g, "fixed", std::string("ab\0\0", 4));
                     },
                     {"g"},
                     {{}},
                     ",fixed,null\r\ng,ab,\r\n\r\n\r\n"}),
    [](const ::testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.name); });

TEST(MetadataCsv, GroupThatCannotBeOpenedIsAnErrorNamingItsPath) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("m.h5").toStdString();
    { H5::H5File(path, H5F_ACC_TRUNC).createGroup("A"); }
    H5::H5File file(path, H5F_ACC_RDONLY);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        // The file has no "gone" under A, so contentsOf lists the channel without attributes, and
        // the writer must throw when it finds none for that path.
        writeMetadataCsv(contentsOf(file, {"A"}, {{"gone"}}), buffer);
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.objectPath(), "/A/gone");
    }
    // The error has to come before the first byte is written, so that no partial CSV is left
    // behind.
    EXPECT_TRUE(buffer.data().isEmpty());
}

struct LabelCase {
    const char* group;
    std::size_t lists;
    const char* label;
};

TEST(MetadataCsv, ChannelLabels) {
    // The number is the count of channel lists: 0 or 1 gives the bare channel name, 2 or more adds
    // the prefix. Only a space splits the group name: "a  b" gives b, while a tab stays inside the
    // prefix.
    for (const LabelCase& c : {LabelCase{"Card 7", 1, "ch0"}, LabelCase{"Card 7", 0, "ch0"},
                               LabelCase{"Card 7", 2, "7!ch0"}, LabelCase{"Card", 2, "Card!ch0"},
                               LabelCase{"Card ", 3, "!ch0"}, LabelCase{"a  b", 2, "b!ch0"},
                               LabelCase{"a\tb", 2, "a\tb!ch0"}})
        EXPECT_EQ(channelLabel(c.group, "ch0", c.lists), c.label) << c.group << " " << c.lists;
}

}  // namespace
