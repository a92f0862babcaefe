// Where the big chunks of every ChunkedVector of this process come from. By default the C
// library's aligned memory; the reader process puts them in shared memory instead, so that the
// finished table it hands over is already where its caller maps it.
#pragma once

#include <cstddef>

class ChunkArena {
public:
    static constexpr std::size_t chunkBytes = std::size_t(2) << 20;  // aligned to the same

    virtual ~ChunkArena() = default;
    // A chunk of chunkBytes; throws std::bad_alloc when there is no room.
    virtual void* allocate() = 0;
    virtual void release(void* chunk) = 0;
};

// The arena for chunks allocated from now on (null: the C library); chunks allocated before
// return to where they came from. The arena must outlive every chunk it gave out.
void setChunkArena(ChunkArena* arena);
ChunkArena* chunkArena();
