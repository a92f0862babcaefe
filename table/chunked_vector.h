// A growable array stored in chunks: appending never moves or copies what is stored, so peak
// memory stays at the data's own size, and element access is still constant time.
//
// Chunks start small (a short column costs little) and double in size. Once the elements would
// fill 2 MiB, they move into one 2 MiB chunk and every later chunk is of that size, aligned to it
// and offered to the kernel as a transparent huge page: filling tens of millions of values then
// costs a page fault per 2 MiB instead of per 4 KiB.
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

template <class T>
class ChunkedVector {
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
    ChunkedVector(ChunkedVector&& o) noexcept : chunks_(std::move(o.chunks_)), size_(o.size_), big_(o.big_) {
        o.size_ = 0;
        o.big_ = false;
    }
    ChunkedVector& operator=(ChunkedVector&& o) noexcept {
        chunks_ = std::move(o.chunks_);
        size_ = o.size_;
        big_ = o.big_;
        o.size_ = 0;
        o.big_ = false;
        return *this;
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
        void operator()(T* p) const { std::free(p); }
    };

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

    static T* allocateBig() {
        void* p = std::aligned_alloc(bigChunkBytes, bigChunkBytes);
        if (!p) throw std::bad_alloc();
        madvise(p, bigChunkBytes, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }

    // Adds the chunk that element size_ goes into.
    void grow() {
        const std::size_t c = chunks_.size();
        if (big_) {
            chunks_.emplace_back(allocateBig());
        } else if (c < smallChunks) {
            void* p = std::malloc((firstChunk << c) * sizeof(T));
            if (!p) throw std::bad_alloc();
            chunks_.emplace_back(static_cast<T*>(p));
        } else {
            // The small chunks hold one element less than a big chunk per first chunk: move them all
            // into the first big chunk, which then has room for the next element.
            std::unique_ptr<T, Free> first(allocateBig());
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

    std::vector<std::unique_ptr<T, Free>> chunks_;
    std::size_t size_ = 0;
    bool big_ = false;
};
