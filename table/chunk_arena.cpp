/*
 * Keeps the process-wide arena pointer, atomic so threads can share it.
 */
#include "table/chunk_arena.h"

#include <atomic>

namespace {
std::atomic<ChunkArena*> current{nullptr};
}

void setChunkArena(ChunkArena* arena) {
    current = arena;
}

ChunkArena* chunkArena() {
    return current;
}
