/*
 * Carves one mapping of fd_ into whole chunks and packed byte ranges. Both take fresh space by
 * advancing top_, which never goes down, so they cannot overlap. A background thread fills
 * prepared_; allocate takes from there first, then from free_, where release puts chunks, and only
 * then advances top_ itself. mutex_ guards this bookkeeping, while base_ and capacity_ stay fixed
 * after construction. keepEverything ends the preparing and makes later releases do nothing.
 */
#include "reader/shared_arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/orvik_error.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {
constexpr std::uint64_t chunk = ChunkArena::chunkBytes;
// How far the preparing thread stays ahead: enough for a few reads of the import.
constexpr std::size_t preparedAhead = 32;
}  // namespace

// Capacity is rounded down to whole chunks: 5 MiB becomes 4 MiB.
SharedArena::SharedArena(int fd, std::uint64_t capacity, bool prepared)
    : fd_(fd), capacity_(capacity / chunk * chunk) {
    if (ftruncate(fd_, static_cast<off_t>(capacity_)) != 0)
        throw OrvikError(std::string("cannot size the shared memory: ") + std::strerror(errno));
    // Aligned to a chunk, so that a chunk can be one huge page.
    room_ = mmap(nullptr, capacity_ + chunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room_ == MAP_FAILED) throw OrvikError(std::string("cannot map the shared memory: ") + std::strerror(errno));
    // Rounds up to the next chunk boundary, for example 0x301000 to 0x400000. The extra chunk in
    // the reservation leaves room for this shift.
    auto* aligned = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(room_) + chunk - 1) / chunk * chunk);
    void* p = mmap(aligned, capacity_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE | MAP_FIXED, fd_, 0);
    if (p == MAP_FAILED) {
        // The destructor does not run when a constructor throws, so the reservation is undone
        // here.
        munmap(room_, capacity_ + chunk);
        throw OrvikError(std::string("cannot map the shared memory: ") + std::strerror(errno));
    }
    base_ = static_cast<unsigned char*>(p);
    // Huge pages where the system offers them for shared memory (shmem_enabled "advise").
    madvise(base_, capacity_, MADV_HUGEPAGE);
    // Started last, since the thread uses base_ straight away.
    if (prepared) preparer_ = std::thread([this] { prepareAhead(); });
}

SharedArena::~SharedArena() {
    // The thread must have ended before the mapping it touches goes away.
    stopPreparing();
    munmap(room_, capacity_ + chunk);
}

void SharedArena::prepare(std::uint64_t at) {
    // One call allocates and maps the whole chunk, instead of a page fault per 4 KiB as it fills
    // (where it is refused, the pages come one by one when touched).
    madvise(base_ + at, chunk, MADV_POPULATE_WRITE);
}

void SharedArena::punch(std::uint64_t at, std::uint64_t bytes) {
    // The file keeps its length, so the mapping stays valid; the range reads as zeros and takes
    // new pages when next touched.
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(bytes));
}

void SharedArena::prepareAhead() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // top_ never exceeds capacity_, so the subtraction cannot wrap. With 32 chunks waiting, 64
        // MiB, the thread sleeps until allocate takes one.
        wake_.wait(lock, [this] { return stop_ || (prepared_.size() < preparedAhead && capacity_ - top_ >= chunk); });
        if (stop_) return;
        const std::uint64_t at = top_;
        // Claimed before unlocking, so that nobody else gets this chunk while it is prepared
        // without holding up allocate.
        top_ += chunk;
        lock.unlock();
        prepare(at);
        lock.lock();
        prepared_.push_back(at);
    }
}

void SharedArena::stopPreparing() {
    {
        // Setting stop_ under the mutex keeps the wake-up from falling between the thread's check
        // and its sleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (preparer_.joinable()) preparer_.join();
}

void* SharedArena::allocate() {
    std::uint64_t at;
    bool ready = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!prepared_.empty()) {
            at = prepared_.front();
            prepared_.pop_front();
            ready = true;
        } else if (!free_.empty()) {
            at = free_.back();
            free_.pop_back();
        } else {
            if (capacity_ - top_ < chunk) throw std::bad_alloc();
            at = top_;
            top_ += chunk;
        }
    }
    wake_.notify_one();
    // A chunk from free_ lost its pages in release, so it needs this as much as a fresh one.
    if (!ready) prepare(at);
    return base_ + at;
}

void SharedArena::release(void* p) {
    const std::uint64_t at = static_cast<std::uint64_t>(static_cast<unsigned char*>(p) - base_);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (keep_) return;
    // The memory goes back to the system; the chunk's place is used again.
    punch(at, chunk);
    free_.push_back(at);
}

unsigned char* SharedArena::reserve(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Rounded up to keep the next range 8-byte aligned: 13 bytes take 16.
    const std::uint64_t need = (std::uint64_t(bytes) + 7) / 8 * 8;
    if (need <= packEnd_ - packAt_) {
        unsigned char* at = base_ + packAt_;
        packAt_ += need;
        return at;
    }
    // Whole chunks are taken and their rest serves later calls: 3 MiB takes 4 MiB and leaves 1 MiB
    // to pack. What was left of the previous range is given up.
    const std::uint64_t span = (need + chunk - 1) / chunk * chunk;
    if (capacity_ - top_ < span) throw std::bad_alloc();
    unsigned char* at = base_ + top_;
    packAt_ = top_ + need;
    top_ += span;
    packEnd_ = top_;
    return at;
}

std::uint64_t SharedArena::place(const void* p, std::size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    // Data already in the arena stays where it is; only its offset is returned.
    if (c >= base_ && c < base_ + capacity_) return static_cast<std::uint64_t>(c - base_);
    unsigned char* at = reserve(bytes);
    if (bytes > 0) std::memcpy(at, p, bytes);
    return static_cast<std::uint64_t>(at - base_);
}

std::uint64_t SharedArena::placeBytes(const std::string& bytes) {
    return place(bytes.data(), bytes.size());
}

void SharedArena::keepEverything() {
    // Must come before taking the lock: the thread needs the mutex to finish, so joining it while
    // holding that would deadlock. Once joined, its last chunk is in prepared_ too.
    stopPreparing();
    const std::lock_guard<std::mutex> lock(mutex_);
    keep_ = true;
    for (std::uint64_t at : prepared_) punch(at, chunk);
    prepared_.clear();
}

std::uint64_t SharedArena::inUse() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return top_;
}
