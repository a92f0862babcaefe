// The reader's shared memory: a memfd mapped once at its full size, handed out in 2 MiB chunks
// for the table's arrays and in packed byte ranges for everything else. Its caller maps the same
// memfd and finds everything by offset.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "table/chunk_arena.h"
#include "table/table_image.h"

class SharedArena : public ChunkArena, public ChunkPlacement {
public:
    // Maps capacity bytes of the memfd fd (made that long, without using memory until touched).
    SharedArena(int fd, std::uint64_t capacity);
    ~SharedArena() override;
    SharedArena(const SharedArena&) = delete;
    SharedArena& operator=(const SharedArena&) = delete;

    void* allocate() override;
    void release(void* chunk) override;
    std::uint64_t place(const void* chunk, std::size_t bytes) override;

    // Copies bytes in; returns their offset.
    std::uint64_t placeBytes(const std::string& bytes);
    // From now on released chunks keep their contents: the caller is about to read them.
    void keepEverything();
    // Bytes from the start that are in use: what the caller maps.
    std::uint64_t inUse() const;

private:
    unsigned char* reserve(std::size_t bytes);  // contiguous, 8-byte aligned

    int fd_;
    std::uint64_t capacity_;
    unsigned char* base_;
    mutable std::mutex mutex_;
    std::uint64_t top_ = 0;  // chunks below are handed out or free
    std::vector<std::uint64_t> free_;
    std::uint64_t packAt_ = 0, packEnd_ = 0;  // the chunk being filled with byte ranges
    bool keep_ = false;
};
