// A growable array stored in chunks: appending never moves or copies what is stored, so peak
// memory stays at the data's own size, and element access is still constant time.
//
// Chunks start small (a short column costs little) and double in size. Once the elements would
// fill 2 MiB, they move into one 2 MiB chunk and every later chunk is of that size, aligned to it
// and offered to the kernel as a transparent huge page: filling tens of millions of values then
// costs a page fault per 2 MiB instead of per 4 KiB. Big chunks come from the process's chunk
// arena when one is set. A vector can also be laid over chunks that someone else owns (adopt).
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "table/chunk_arena.h"

template <class T>
class ChunkedVector {
public:
    using value_type = T;

    static_assert((sizeof(T) & (sizeof(T) - 1)) == 0, "element size must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");

public:
    static constexpr std::size_t bigChunkBytes = std::size_t(2) << 20;
    static constexpr std::size_t bigChunk = bigChunkBytes / sizeof(T);
    static constexpr unsigned bigShift = __builtin_ctzll(bigChunk);
    static constexpr std::size_t firstChunk = std::max<std::size_t>(1, 1024 / sizeof(T));
    // Doubling chunks before the big ones, and the elements they hold together.
    static constexpr unsigned smallChunks = __builtin_ctzll(bigChunk / firstChunk);
    static constexpr std::size_t smallElements = firstChunk * ((std::size_t(1) << smallChunks) - 1);

    ChunkedVector() = default;
    ChunkedVector(ChunkedVector&& o) noexcept
        : chunks_(std::move(o.chunks_)), size_(o.size_), big_(o.big_), owner_(std::move(o.owner_)) {
        o.size_ = 0;
        o.big_ = false;
    }
    ChunkedVector& operator=(ChunkedVector&& o) noexcept {
        chunks_ = std::move(o.chunks_);
        size_ = o.size_;
        big_ = o.big_;
        owner_ = std::move(o.owner_);
        o.size_ = 0;
        o.big_ = false;
        return *this;
    }

    // Elements in chunk c when size elements are stored (the layout is fixed by the size alone),
    // and the number of chunks they take.
    static std::size_t chunkCapacityFor(std::size_t size, std::size_t c) {
        return size > smallElements ? bigChunk : firstChunk << c;
    }
    static std::size_t chunkCountFor(std::size_t size) {
        if (size == 0) return 0;
        if (size > smallElements) return (size + bigChunk - 1) / bigChunk;
        return static_cast<std::size_t>(64 - __builtin_clzll((size - 1) / firstChunk + 1));
    }

    // A vector of size elements read from chunks that owner keeps alive (chunkCountFor(size) of
    // them, each of chunkCapacityFor elements); they are never freed by the vector.
    static ChunkedVector adopt(std::size_t size, const std::vector<T*>& chunks, std::shared_ptr<const void> owner) {
        ChunkedVector v;
        for (T* chunk : chunks) v.chunks_.emplace_back(chunk, Free{Free::Borrowed, nullptr});
        v.size_ = size;
        v.big_ = size > smallElements;
        v.owner_ = std::move(owner);
        return v;
    }

    // Calls f(chunk, capacity, used) for each chunk that holds elements, in order.
    template <class F>
    void forEachChunk(F f) const {
        std::size_t first = 0;
        for (std::size_t c = 0; c < chunks_.size() && first < size_; ++c) {
            const std::size_t n = std::min(chunkCapacity(c), size_ - first);
            f(static_cast<const T*>(chunks_[c].get()), chunkCapacity(c), n);
            first += n;
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const T& operator[](std::size_t i) const {
        std::size_t c, offset;
        locate(i, c, offset);
        return chunks_[c].get()[offset];
    }
    T& operator[](std::size_t i) {
        std::size_t c, offset;
        locate(i, c, offset);
        return chunks_[c].get()[offset];
    }

    void push_back(const T& v) {
        std::size_t c, offset;
        locate(size_, c, offset);
        if (c == chunks_.size()) {
            grow();
            locate(size_, c, offset);
        }
        chunks_[c].get()[offset] = v;
        ++size_;
    }

    // Appends n elements that fill(out, firstOfThese, count) writes, stretch by stretch.
    template <class Fill>
    void appendWith(std::size_t n, Fill fill) {
        std::size_t done = 0;
        while (done < n) {
            std::size_t c, offset;
            locate(size_, c, offset);
            if (c == chunks_.size()) {
                grow();
                locate(size_, c, offset);
            }
            const std::size_t take = std::min(chunkCapacity(c) - offset, n - done);
            fill(chunks_[c].get() + offset, done, take);
            size_ += take;
            done += take;
        }
    }

    void append(const T* data, std::size_t n) {
        appendWith(n, [data](T* out, std::size_t from, std::size_t count) {
            std::memcpy(static_cast<void*>(out), data + from, count * sizeof(T));
        });
    }

    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        size_ = 0;
        big_ = false;
        owner_.reset();
    }

    std::size_t bytes() const {
        std::size_t total = chunks_.capacity() * sizeof(chunks_[0]);
        for (std::size_t c = 0; c < chunks_.size(); ++c) total += chunkCapacity(c) * sizeof(T);
        return total;
    }

    // Calls f(pointer, firstIndex, count) for each contiguous stretch, in order.
    template <class F>
    void forEachStretch(F f) const {
        std::size_t first = 0;
        for (std::size_t c = 0; c < chunks_.size() && first < size_; ++c) {
            const std::size_t n = std::min(chunkCapacity(c), size_ - first);
            f(static_cast<const T*>(chunks_[c].get()), first, n);
            first += n;
        }
    }

private:
    struct Free {
        enum Kind { Heap, Arena, Borrowed } kind = Heap;
        ChunkArena* arena = nullptr;  // the one an Arena chunk came from
        void operator()(T* p) const {
            if (kind == Heap)
                std::free(p);
            else if (kind == Arena)
                arena->release(p);
        }
    };
    using Chunk = std::unique_ptr<T, Free>;

    std::size_t chunkCapacity(std::size_t c) const { return big_ ? bigChunk : firstChunk << c; }

    void locate(std::size_t i, std::size_t& c, std::size_t& offset) const {
        if (big_) {
            c = i >> bigShift;
            offset = i & (bigChunk - 1);
        } else {
            c = static_cast<std::size_t>(63 - __builtin_clzll(i / firstChunk + 1));
            offset = i - firstChunk * ((std::size_t(1) << c) - 1);
        }
    }

    static_assert(bigChunkBytes == ChunkArena::chunkBytes, "arena chunks are big chunks");

    static Chunk allocateBig() {
        if (ChunkArena* arena = chunkArena()) return Chunk(static_cast<T*>(arena->allocate()), Free{Free::Arena, arena});
        void* p = std::aligned_alloc(bigChunkBytes, bigChunkBytes);
        if (!p) throw std::bad_alloc();
        madvise(p, bigChunkBytes, MADV_HUGEPAGE);
        return Chunk(static_cast<T*>(p), Free{});
    }

    // Adds the chunk that element size_ goes into.
    void grow() {
        const std::size_t c = chunks_.size();
        if (big_) {
            chunks_.push_back(allocateBig());
        } else if (c < smallChunks) {
            void* p = std::malloc((firstChunk << c) * sizeof(T));
            if (!p) throw std::bad_alloc();
            chunks_.emplace_back(static_cast<T*>(p), Free{});
        } else {
            // The small chunks hold one element less than a big chunk per first chunk: move them all
            // into the first big chunk, which then has room for the next element.
            Chunk first = allocateBig();
            T* out = first.get();
            forEachStretch([&out](const T* p, std::size_t, std::size_t n) {
                std::memcpy(static_cast<void*>(out), p, n * sizeof(T));
                out += n;
            });
            chunks_.clear();
            chunks_.emplace_back(std::move(first));
            big_ = true;
        }
    }

    std::vector<Chunk> chunks_;
    std::size_t size_ = 0;
    bool big_ = false;
    std::shared_ptr<const void> owner_;  // of adopted chunks
};
