// The reader's shared memory: a memfd mapped once at its full size, handed out in 2 MiB chunks
// for the table's arrays and in packed byte ranges for everything else. Its caller maps the same
// memfd and finds everything by offset.
//
// Shared memory comes in 4 KiB pages unless the system offers huge pages for it (Debian's kernel
// does not by default: /sys/kernel/mm/transparent_hugepage/shmem_enabled "never"; with "advise"
// each chunk is one huge page), and their first use costs more than the data they take: a thread
// of the arena's own keeps a few chunks ahead of the reader allocated and mapped, so that this
// cost runs beside the reading.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "table/chunk_arena.h"
#include "table/table_image.h"

class SharedArena : public ChunkArena, public ChunkPlacement {
public:
    // Maps capacity bytes of the memfd fd (made that long, without using memory until touched);
    // prepared: chunks are prepared ahead (for a table built in it).
    SharedArena(int fd, std::uint64_t capacity, bool prepared = true);
    ~SharedArena() override;
    SharedArena(const SharedArena&) = delete;
    SharedArena& operator=(const SharedArena&) = delete;

    void* allocate() override;
    void release(void* chunk) override;
    std::uint64_t place(const void* chunk, std::size_t bytes) override;

    // Copies bytes in; returns their offset.
    std::uint64_t placeBytes(const std::string& bytes);
    // Room for bytes, contiguous; returns its offset.
    std::uint64_t reserveBytes(std::size_t bytes) { return static_cast<std::uint64_t>(reserve(bytes) - base_); }
    unsigned char* at(std::uint64_t offset) const { return base_ + offset; }
    // From now on released chunks keep their contents: the caller is about to read them. Chunks
    // prepared ahead and not used give their memory back.
    void keepEverything();
    // Bytes from the start that are in use: what the caller maps.
    std::uint64_t inUse() const;

private:
    unsigned char* reserve(std::size_t bytes);  // contiguous, 8-byte aligned
    void prepare(std::uint64_t at);             // allocates and maps the chunk at at
    void punch(std::uint64_t at, std::uint64_t bytes);
    void prepareAhead();
    void stopPreparing();

    int fd_;
    std::uint64_t capacity_;
    void* room_;  // the address range reserved for the mapping
    unsigned char* base_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t top_ = 0;  // chunks below are handed out, free or prepared
    std::vector<std::uint64_t> free_;
    std::deque<std::uint64_t> prepared_;  // allocated and mapped, not yet handed out
    std::uint64_t packAt_ = 0, packEnd_ = 0;  // the chunk being filled with byte ranges
    bool keep_ = false;
    bool stop_ = false;
    std::thread preparer_;
};
