// A finished sample table handed from one process to another: its big arrays stay in shared
// memory, written once by the process that built them and mapped by the one that shows them; the
// rest travels as bytes beside them.
#pragma once

#include <cstdint>
#include <memory>

#include "common/byte_stream.h"
#include "table/sample_table.h"

// Where a chunk of the table is in the shared memory, as an offset from its start: chunks that
// are not there yet are copied in.
class ChunkPlacement {
public:
    virtual ~ChunkPlacement() = default;
    virtual std::uint64_t place(const void* chunk, std::size_t bytes) = 0;
};

// The shared memory as the receiving process maps it; owner keeps the mapping alive.
struct MappedMemory {
    const unsigned char* base = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const void> owner;
};

struct TableImage {
    // Writes table (finished) to out, its arrays by their places.
    static void write(const SampleTable& table, ByteWriter& out, ChunkPlacement& placement);
    // The table written by write, its arrays read in place from memory. Everything is checked
    // (offsets inside memory, counts that agree with each other), so that a garbled image is
    // refused with OrvikError instead of read out of bounds later.
    static SampleTable read(ByteReader& in, const MappedMemory& memory);
};
