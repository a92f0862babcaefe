// A growable array stored in fixed-size chunks: appending never moves or copies what is stored,
// so peak memory stays at the data's own size, and element access is still constant time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

template <class T, unsigned Shift = 16>
class ChunkedVector {
public:
    static constexpr std::size_t chunkSize = std::size_t(1) << Shift;
    static constexpr std::size_t mask = chunkSize - 1;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const T& operator[](std::size_t i) const { return chunks_[i >> Shift][i & mask]; }
    T& operator[](std::size_t i) { return chunks_[i >> Shift][i & mask]; }

    void push_back(const T& v) {
        if ((size_ & mask) == 0 && (size_ >> Shift) == chunks_.size()) grow();
        (*this)[size_] = v;
        ++size_;
    }

    // Space for n more elements, returned as contiguous stretches the caller fills in order.
    template <class Fill>
    void appendWith(std::size_t n, Fill fill) {
        std::size_t done = 0;
        while (done < n) {
            if ((size_ & mask) == 0 && (size_ >> Shift) == chunks_.size()) grow();
            const std::size_t room = chunkSize - (size_ & mask);
            const std::size_t take = std::min(room, n - done);
            fill(&(*this)[size_], done, take);
            size_ += take;
            done += take;
        }
    }

    void append(const T* data, std::size_t n) {
        appendWith(n, [data](T* out, std::size_t from, std::size_t count) {
            std::memcpy(out, data + from, count * sizeof(T));
        });
    }

    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        size_ = 0;
    }

    std::size_t bytes() const { return chunks_.size() * chunkSize * sizeof(T) + chunks_.capacity() * sizeof(void*); }

    // Calls f(pointer, firstIndex, count) for each contiguous stretch, in order.
    template <class F>
    void forEachStretch(F f) const {
        for (std::size_t c = 0; c * chunkSize < size_; ++c)
            f(chunks_[c].get(), c * chunkSize, std::min(chunkSize, size_ - c * chunkSize));
    }

private:
    void grow() { chunks_.emplace_back(new T[chunkSize]); }

    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};
