// A growable array stored in chunks: appending never moves or copies what is stored, so peak
// memory stays at the data's own size, and element access is still constant time.
//
// Chunks start small (a short column costs little) and double up to 2 MiB; chunks of that size
// are 2 MiB aligned and offered to the kernel as transparent huge pages, which cuts the page
// faults of filling tens of millions of values by a factor of 512.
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
    static constexpr std::size_t firstChunk = std::max<std::size_t>(1, 1024 / sizeof(T));
    // Doubling chunks before the big ones, and the elements they hold together.
    static constexpr unsigned smallChunks = __builtin_ctzll(bigChunk / firstChunk);
    static constexpr std::size_t smallElements = firstChunk * ((std::size_t(1) << smallChunks) - 1);

    ChunkedVector() = default;
    ChunkedVector(ChunkedVector&&) noexcept = default;
    ChunkedVector& operator=(ChunkedVector&&) noexcept = default;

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
        if (c == chunks_.size()) grow();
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
            if (c == chunks_.size()) grow();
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

    static std::size_t chunkCapacity(std::size_t c) { return c < smallChunks ? firstChunk << c : bigChunk; }

    static void locate(std::size_t i, std::size_t& c, std::size_t& offset) {
        if (i < smallElements) {
            c = static_cast<std::size_t>(63 - __builtin_clzll(i / firstChunk + 1));
            offset = i - firstChunk * ((std::size_t(1) << c) - 1);
        } else {
            const std::size_t j = i - smallElements;
            c = smallChunks + j / bigChunk;
            offset = j % bigChunk;
        }
    }

    void grow() {
        const std::size_t c = chunks_.size();
        const std::size_t bytes = chunkCapacity(c) * sizeof(T);
        void* p = c < smallChunks ? std::malloc(bytes) : std::aligned_alloc(bigChunkBytes, bytes);
        if (!p) throw std::bad_alloc();
        if (c >= smallChunks) madvise(p, bytes, MADV_HUGEPAGE);
        chunks_.emplace_back(static_cast<T*>(p));
    }

    std::vector<std::unique_ptr<T, Free>> chunks_;
    std::size_t size_ = 0;
};
