/*
 * Flattens a table into a byte stream plus chunk offsets, and rebuilds it around chunks that stay
 * where they are mapped. Writer and reader walk one fixed sequence: channel names, row stamps,
 * timebases, then each channel's timebase index and values, so a change to one side needs the same
 * change in the other. The order matters for checking: bitmaps are held against the row count, and
 * a channel's values against its timebase, so both must be read beforehand.
 */
#include "table/table_image.h"

#include <limits>

#include "table/sample_table_parts.h"

namespace {

template <class T>
void writeVector(const ChunkedVector<T>& v, ByteWriter& out, ChunkPlacement& placement) {
    out.put<std::uint64_t>(v.size());
    out.put<std::uint64_t>(ChunkedVector<T>::chunkCountFor(v.size()));
    v.forEachChunk([&](const T* chunk, std::size_t capacity, std::size_t used) {
        // Only what is used is copied where a chunk has to be placed; the rest is never read.
        (void)capacity;
        out.put<std::uint64_t>(placement.place(chunk, used * sizeof(T)));
    });
}

template <class T>
ChunkedVector<T> readVector(ByteReader& in, const MappedMemory& memory) {
    const auto size = in.get<std::uint64_t>();
    // Dividing avoids the overflow that size * sizeof(T) could have: with 1000 mapped bytes and
    // 4-byte floats, a size above 250 is refused.
    if (size > memory.size / sizeof(T)) ByteReader::malformed();
    const std::size_t chunks = in.count(sizeof(std::uint64_t));
    if (chunks != ChunkedVector<T>::chunkCountFor(size)) ByteReader::malformed();
    std::vector<T*> pointers;
    pointers.reserve(chunks);
    std::size_t left = size;
    for (std::size_t c = 0; c < chunks; ++c) {
        const auto offset = in.get<std::uint64_t>();
        // left counts the elements no chunk has covered yet, so a partly filled chunk is checked
        // only for its used part, which is all that writeVector places.
        const std::size_t used = std::min(left, ChunkedVector<T>::chunkCapacityFor(size, c));
        left -= used;
        // offset is compared with memory.size before the subtraction, which would otherwise wrap.
        // In 1000 bytes, offset 984 leaves room for 16 / 4 = 4 floats. Alignment is tested on the
        // offset alone and so relies on base being aligned for T.
        if (offset % alignof(T) != 0 || offset > memory.size || used > (memory.size - offset) / sizeof(T))
            ByteReader::malformed();
        // Read only: the chunk is never written through this pointer after the table is built.
        pointers.push_back(const_cast<T*>(reinterpret_cast<const T*>(memory.base + offset)));
    }
    return ChunkedVector<T>::adopt(size, pointers, memory.owner);
}

}  // namespace

void TableImage::write(const SampleTable& table, ByteWriter& out, ChunkPlacement& placement) {
    out.put<std::uint64_t>(table.channelNames_.size());
    for (const std::string& name : table.channelNames_) out.putString(name);
    writeVector(table.rows_, out, placement);
    out.put<std::uint64_t>(table.timebases_.size());
    for (const auto& tb : table.timebases_) {
        out.put<std::uint64_t>(tb->length);
        out.put<std::uint8_t>(tb->dense ? 1 : 0);
        out.put<std::uint64_t>(tb->bits.size());
        out.putBytes(tb->bits.data(), tb->bits.size() * sizeof(std::uint64_t));
    }
    // No channel count is written here: read reuses the number of names, so channelNames_,
    // channels_ and columnTimebase_ must be equally long.
    for (std::size_t c = 0; c < table.channels_.size(); ++c) {
        out.put<std::int32_t>(table.columnTimebase_[c]);
        writeVector(table.channels_[c]->values, out, placement);
    }
}

SampleTable TableImage::read(ByteReader& in, const MappedMemory& memory) {
    SampleTable table;
    const std::size_t channels = in.count(sizeof(std::uint64_t));
    table.channelNames_.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c) table.channelNames_.push_back(in.getString());
    table.rows_ = readVector<SampleRow>(in, memory);
    const std::size_t rows = table.rows_.size();
    const std::size_t words = (rows + 63) / 64;

    const std::size_t timebases = in.count(sizeof(std::uint64_t) + 1 + sizeof(std::uint64_t));
    for (std::size_t t = 0; t < timebases; ++t) {
        auto tb = std::make_unique<SampleTable::Timebase>();
        const auto length = in.get<std::uint64_t>();
        tb->dense = in.get<std::uint8_t>() != 0;
        const std::size_t bitWords = in.count(sizeof(std::uint64_t));
        // A dense timebase covers every row and carries no bitmap; any other needs one bit per
        // row, so 130 rows take exactly 3 words.
        if (length > rows || (tb->dense ? length != rows || bitWords != 0 : bitWords != words))
            ByteReader::malformed();
        tb->length = static_cast<std::size_t>(length);
        tb->bits.resize(bitWords);
        const char* bits = in.getBytes(bitWords * sizeof(std::uint64_t));
        if (bitWords > 0) std::memcpy(tb->bits.data(), bits, bitWords * sizeof(std::uint64_t));
        // The ranks are counted here rather than believed; the marks must number the values and
        // name no row past the last.
        tb->rank.resize(bitWords);
        std::uint64_t count = 0;
        for (std::size_t w = 0; w < bitWords; ++w) {
            // Marks before word w: words with 3, 5 and 2 marks get ranks 0, 3 and 8, and count
            // ends at 10.
            tb->rank[w] = static_cast<std::uint32_t>(count);
            count += static_cast<std::uint64_t>(__builtin_popcountll(tb->bits[w]));
        }
        // Bits past the last row must be clear: with 130 rows, the last word shifted right by 2
        // must be zero. A multiple of 64 leaves no spare bits, and a nonzero remainder guarantees
        // that back() has a word to return.
        if (!tb->dense && (count != length || count > std::numeric_limits<std::uint32_t>::max() ||
                           (rows % 64 != 0 && (tb->bits.back() >> (rows % 64)) != 0)))
            ByteReader::malformed();
        table.timebases_.push_back(std::move(tb));
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const auto timebase = in.get<std::int32_t>();
        // The sign is tested first because a negative index would turn into a huge one in the
        // cast.
        if (timebase < 0 || static_cast<std::size_t>(timebase) >= timebases) ByteReader::malformed();
        auto channel = std::make_unique<SampleTable::Channel>();
        channel->name = table.channelNames_[c];
        channel->timebase = timebase;
        channel->values = readVector<float>(in, memory);
        if (channel->values.size() != table.timebases_[static_cast<std::size_t>(timebase)]->length)
            ByteReader::malformed();
        table.columnTimebase_.push_back(timebase);
        table.channels_.push_back(std::move(channel));
    }
    return table;
}
