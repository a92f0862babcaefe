/*
 * Keeps a running check per column as rows and blocks arrive: how many values and records, a hash
 * of their signatures, the last time stamp and whether the times have increased so far. add must
 * be called in storage order, since both the hash and the order test depend on it. bytes and
 * fromBytes carry this state through a byte string, with the columns in order of first appearance.
 */
#include "import/column_check.h"

#include "common/byte_stream.h"

namespace recording_read {

void ColumnCheck::add(const std::string& name, const SampleRow* start, std::int32_t count, double rate,
                      int block) {
    auto found = columns.find(name);
    if (found == columns.end()) {
        found = columns.emplace(name, Column()).first;
        firstSeen.push_back(name);
    }
    Column& c = found->second;
    // A single row has no rate or length of its own, so it is signed with rate 0 and count 1.
    const RecordSignature signature = signatureOf(*start, block ? rate : 0.0, block ? count : 1);
    // Multiplying after each XOR makes the hash depend on the sequence, so swapped records give a
    // different result.
    for (std::uint64_t v : {std::uint64_t(signature.time.seconds), std::uint64_t(signature.time.nanoseconds),
                            signature.rateBits, std::uint64_t(std::uint32_t(signature.count))})
        c.signatures = (c.signatures ^ v) * 1099511628211ULL;
    ++c.records;
    // A block's own stamps are checked as a whole; then its first against the column's last.
    const SampleRow first = block ? sampleTime(start->seconds, start->nanoseconds, rate, 0) : *start;
    // The first record has no predecessor to compare with. Once false, inOrder stays false.
    if (c.values > 0 && c.inOrder && !rowBefore(c.last, first)) c.inOrder = false;
    if (block && count > 1) {
        if (c.inOrder && !blockStampsIncrease(start->seconds, start->nanoseconds, rate, count))
            c.inOrder = false;
        c.last = sampleTime(start->seconds, start->nanoseconds, rate, count - 1);
    } else {
        c.last = first;
    }
    c.values += std::uint64_t(count);
}

std::string ColumnCheck::bytes() const {
    ByteWriter out;
    out.put<std::uint64_t>(firstSeen.size());
    for (const std::string& name : firstSeen) {
        const ColumnCheck::Column& column = columns.at(name);
        out.putString(name);
        out.put<std::uint64_t>(column.values);
        out.put<SampleRow>(column.last);
        out.put<std::uint8_t>(column.inOrder ? 1 : 0);
        out.put<std::uint64_t>(column.records);
        out.put<std::uint64_t>(column.signatures);
    }
    return out.take();
}

ColumnCheck ColumnCheck::fromBytes(const std::string& bytes) {
    ColumnCheck check;
    ByteReader in(bytes.data(), bytes.size());
    const std::size_t n = in.count(8);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = in.getString();
        ColumnCheck::Column column;
        column.values = in.get<std::uint64_t>();
        column.last = in.get<SampleRow>();
        column.inOrder = in.get<std::uint8_t>() != 0;
        column.records = in.get<std::uint64_t>();
        column.signatures = in.get<std::uint64_t>();
        // bytes writes each name once, so a repeated name marks the input as malformed.
        if (!check.columns.emplace(name, column).second) ByteReader::malformed();
        check.firstSeen.push_back(name);
    }
    return check;
}

}  // namespace recording_read
