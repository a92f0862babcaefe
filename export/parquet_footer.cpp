/*
 * Serialises the metadata of a Parquet file into byte strings in memory: a header for one data
 * page, and the footer with schema, row groups, key-value pairs and column orders. Both builders
 * drive a fresh Writer, which appends bytes in call order and never goes back, so list counts must
 * be known before their elements. Each structure's fields are written in ascending number, which
 * keeps most field headers to one byte. Nothing here touches the device: the caller places the
 * page header before its page, and the footer's length and closing magic after the footer.
 */
#include "export/parquet_footer.h"

#include <cstring>

namespace parquet {

namespace {

// Thrift's compact protocol, the part these structures use: field headers carry the difference
// to the previous field's number and the type, integers are zigzag varints, binaries and lists
// are prefixed by their length.
enum TType : std::uint8_t {
    // Every value fits in four bits, because header() and list() put the type in the low half of a
    // byte.
    T_BOOL_TRUE = 1,
    T_BOOL_FALSE = 2,
    T_I16 = 4,
    T_I32 = 5,
    T_I64 = 6,
    T_STRING = 8,
    T_LIST = 9,
    T_STRUCT = 12,
};

// Each open structure has an entry in last_, so every begin or beginElement needs its matching
// end; a missing one would shift the field numbers of all that follows.
class Writer {
public:
    void begin(std::int16_t field) {
        // The header comes before the push, since its delta counts from the enclosing structure's
        // last field, while the new structure counts from 0.
        header(field, T_STRUCT);
        last_.push_back(0);
    }
    void end() {
        out_ += char(0);  // stop
        last_.pop_back();
    }
    void i16(std::int16_t field, std::int16_t v) {
        header(field, T_I16);
        varint(zigzag(v));
    }
    void i32(std::int16_t field, std::int32_t v) {
        header(field, T_I32);
        varint(zigzag(v));
    }
    void i64(std::int16_t field, std::int64_t v) {
        header(field, T_I64);
        varint(zigzag(v));
    }
    // The value travels in the type itself, so no byte follows the header.
    void boolean(std::int16_t field, bool v) { header(field, v ? T_BOOL_TRUE : T_BOOL_FALSE); }
    void binary(std::int16_t field, const std::string& v) {
        header(field, T_STRING);
        binaryElement(v);
    }
    // A list field of n elements of the given type; the elements follow, then endList.
    void list(std::int16_t field, TType element, std::uint32_t n) {
        header(field, T_LIST);
        // Up to 14 elements the count shares the type's byte: 3 structures give 0x3c. From 15 on,
        // the high half is 0xf and the count follows as a varint.
        if (n < 15) {
            out_ += char((n << 4) | element);
        } else {
            out_ += char(0xf0 | element);
            varint(n);
        }
    }
    // Writes nothing, as a compact list has no stop byte; readers rely on the count given to
    // list() matching the elements written.
    void endList() {}
    // Elements of a list of structures.
    void beginElement() { last_.push_back(0); }
    void endElement() {
        out_ += char(0);
        last_.pop_back();
    }
    void i32Element(std::int32_t v) { varint(zigzag(v)); }
    void binaryElement(const std::string& v) {
        // Lengths are plain varints, not zigzag: length 4 is the byte 0x04, while the integer 4 is
        // 0x08.
        varint(v.size());
        out_ += v;
    }
    // The outermost structure.
    void beginTop() { last_.assign(1, 0); }
    std::string finishTop() {
        out_ += char(0);
        return out_;
    }

private:
    // Keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3.
    static std::uint64_t zigzag(std::int64_t v) { return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63); }
    void varint(std::uint64_t v) {
        // Seven bits per byte, lowest first, the high bit set while more follow: 300 becomes 0xac
        // 0x02.
        while (v >= 0x80) {
            out_ += char((v & 0x7f) | 0x80);
            v >>= 7;
        }
        out_ += char(v);
    }
    void header(std::int16_t field, std::uint8_t type) {
        // Field 3 after field 1 as an I64 is the single byte 0x26 (delta 2, type 6). A delta
        // outside 1 to 15 takes the long form, type byte and then the full field number.
        const int delta = field - last_.back();
        if (delta > 0 && delta <= 15) {
            out_ += char((delta << 4) | type);
        } else {
            out_ += char(type);
            varint(zigzag(field));
        }
        last_.back() = field;
    }

    std::string out_;
    std::vector<std::int16_t> last_{0};  // the last field number of each open structure
};

// Goes inside an open ColumnMetaData, as its field 12. Without a minimum and maximum, as for a
// chunk with no values, only the null count is written.
void writeStatistics(Writer& w, const Statistics& s) {
    w.begin(12);
    w.i64(3, s.nullCount);
    if (s.hasMinMax) {
        w.binary(5, s.max);
        w.binary(6, s.min);
    }
    w.end();
}

}  // namespace

// The sizes cover the page body without this header, and values counts rows, empty cells included.
std::string dataPageHeader(std::int32_t uncompressedBytes, std::int32_t compressedBytes, std::int32_t values,
                           std::int32_t encoding) {
    Writer w;
    w.beginTop();
    w.i32(1, kDataPage);
    w.i32(2, uncompressedBytes);
    w.i32(3, compressedBytes);
    w.begin(5);  // DataPageHeader
    w.i32(1, values);
    w.i32(2, encoding);
    w.i32(3, kEncodingRle);  // definition levels
    w.i32(4, kEncodingRle);  // repetition levels (none)
    w.end();
    return w.finishTop();
}

std::string fileMetaData(const std::vector<SchemaColumn>& columns, const std::vector<RowGroupMeta>& rowGroups,
                         std::int64_t rows, const std::vector<std::pair<std::string, std::string>>& keyValues,
                         const std::string& createdBy) {
    Writer w;
    w.beginTop();
    w.i32(1, 1);  // version
    // One more than the columns, for the root element, which has a child count in place of a type.
    w.list(2, T_STRUCT, std::uint32_t(columns.size() + 1));
    w.beginElement();  // the root of a flat schema
    w.binary(4, "schema");
    w.i32(5, std::int32_t(columns.size()));
    w.endElement();
    for (const SchemaColumn& c : columns) {
        w.beginElement();
        w.i32(1, std::int32_t(c.type));
        w.i32(3, std::int32_t(c.optional ? Repetition::Optional : Repetition::Required));
        w.binary(4, c.name);
        if (c.utf8) {
            w.i32(6, 0);  // ConvertedType UTF8, for readers older than logical types
            w.begin(10);  // LogicalType
            w.begin(1);   // STRING
            w.end();
            w.end();
        }
        // A timestamp gets no ConvertedType, since the older set has none for nanoseconds. The
        // four ends below close NANOS, TimeUnit, TIMESTAMP and LogicalType in turn.
        if (c.timestampNanosUtc) {
            w.begin(10);  // LogicalType
            w.begin(8);   // TIMESTAMP
            w.boolean(1, true);
            w.begin(2);  // TimeUnit
            w.begin(3);  // NANOS
            w.end();
            w.end();
            w.end();
            w.end();
        }
        w.endElement();
    }
    w.endList();
    w.i64(3, rows);
    w.list(4, T_STRUCT, std::uint32_t(rowGroups.size()));
    for (std::size_t g = 0; g < rowGroups.size(); ++g) {
        const RowGroupMeta& group = rowGroups[g];
        std::int64_t uncompressed = 0, compressed = 0;
        w.beginElement();
        w.list(1, T_STRUCT, std::uint32_t(group.columns.size()));
        for (const ColumnChunkMeta& c : group.columns) {
            // Summed while the columns are written, because the group's totals come after its
            // column list.
            uncompressed += c.uncompressedBytes;
            compressed += c.compressedBytes;
            w.beginElement();
            w.i64(2, c.dataPageOffset);
            w.begin(3);  // ColumnMetaData
            w.i32(1, std::int32_t(c.type));
            const std::vector<std::int32_t> plain{kEncodingPlain};
            const std::vector<std::int32_t>& encodings = c.encodings.empty() ? plain : c.encodings;
            // The extra entry is the RLE of the definition levels, which only optional columns
            // store; the count must agree with the push of it below.
            w.list(2, T_I32, std::uint32_t(encodings.size() + (c.optional ? 1 : 0)));
            for (std::int32_t e : encodings) w.i32Element(e);
            if (c.optional) w.i32Element(kEncodingRle);
            w.endList();
            w.list(3, T_STRING, 1);
            w.binaryElement(c.name);
            w.endList();
            w.i32(4, kCodecZstd);
            w.i64(5, c.values);
            w.i64(6, c.uncompressedBytes);
            w.i64(7, c.compressedBytes);
            w.i64(9, c.dataPageOffset);
            writeStatistics(w, c.statistics);
            w.end();
            w.endElement();
        }
        w.endList();
        w.i64(2, uncompressed);
        w.i64(3, group.rows);
        w.i64(5, group.fileOffset);
        w.i64(6, compressed);
        // The ordinal is a 16-bit field that may be absent, so groups past 32767 go without it
        // instead of wrapping to a negative number.
        if (g <= 32767) w.i16(7, std::int16_t(g));
        w.endElement();
    }
    w.endList();
    // An optional field: with no pairs it is left out, and the next header's delta simply spans
    // the gap.
    if (!keyValues.empty()) {
        w.list(5, T_STRUCT, std::uint32_t(keyValues.size()));
        for (const auto& [key, value] : keyValues) {
            w.beginElement();
            w.binary(1, key);
            w.binary(2, value);
            w.endElement();
        }
        w.endList();
    }
    w.binary(6, createdBy);
    // Every column ordered by its type's own order, so that readers trust min_value and max_value.
    w.list(7, T_STRUCT, std::uint32_t(columns.size()));
    // One entry per column, without the root. Each is a union holding an empty structure: 0x1c,
    // then a stop byte for each of the two.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        w.beginElement();
        w.begin(1);  // TYPE_ORDER
        w.end();
        w.endElement();
    }
    w.endList();
    return w.finishTop();
}

}  // namespace parquet
