#include "table/stream_merge.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <queue>

#include "common/orvik_error.h"

namespace {

using Key = RowKey;

Key keyOf(const SampleRow& r) {
    return rowKey(r);
}

constexpr Key ended{~std::uint64_t(0), ~std::uint32_t(0)};

}  // namespace

void SortedChannel::add(const SampleRow& time, float value) {
    times_.push_back(time);
    values_.push_back(value);
    sorted_ = false;
}

bool SortedChannel::next(ChannelStretch& stretch) {
    if (sorted_) return false;  // handed out whole already
    std::vector<std::uint32_t> order(times_.size());
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return keyOf(times_[a]) < keyOf(times_[b]); });
    std::vector<SampleRow> times;
    std::vector<float> values;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const bool lastOfEqual = k + 1 == order.size() || keyOf(times_[order[k]]) < keyOf(times_[order[k + 1]]);
        if (!lastOfEqual) continue;
        times.push_back(times_[order[k]]);
        values.push_back(values_[order[k]]);
    }
    times_ = std::move(times);
    values_ = std::move(values);
    sorted_ = true;
    stretch = {times_.data(), values_.data(), times_.size()};
    return !times_.empty();
}

struct StreamMerge::Head {
    ChannelStretch stretch;
    std::size_t at = 0;
    Key key = ended;
};

StreamMerge::StreamMerge(std::vector<std::unique_ptr<ChannelStream>> channels, std::vector<std::size_t> follows)
    : channels_(std::move(channels)), heads_(channels_.size()), followers_(channels_.size()) {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const bool follower = c < follows.size() && follows[c] != c && follows[c] < channels_.size();
        if (follower) {
            followers_[follows[c]].push_back(c);
            refill(c);  // its key stays "ended": it never orders a row
        } else {
            load(c);
        }
    }
}

StreamMerge::~StreamMerge() = default;

// Makes sure follower c has a value at its head; false when it has none left.
bool StreamMerge::refill(std::size_t c) {
    Head& h = heads_[c];
    while (h.at >= h.stretch.count) {
        if (!channels_[c]->next(h.stretch)) {
            h.stretch = {};
            h.at = 0;
            return false;
        }
        h.at = 0;
    }
    return true;
}

// Moves channel c's head to its next sample, fetching its next stretch when one is used up.
bool StreamMerge::load(std::size_t c) {
    Head& h = heads_[c];
    while (h.at >= h.stretch.count) {
        if (!channels_[c]->next(h.stretch)) {
            h.key = ended;
            h.stretch = {};
            h.at = 0;
            return false;
        }
        h.at = 0;
    }
    h.key = keyOf(h.stretch.times[h.at]);
    return true;
}

bool StreamMerge::next(RowBlock& block, std::size_t maxRows) {
    const std::size_t channels = channels_.size();
    maxRows = std::max<std::size_t>(maxRows, 1);
    // Values where a row has none are never read: only the presence words start at zero.
    block.times.resize(maxRows);
    block.values.resize(channels);
    block.has.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        block.values[c].resize(maxRows);
        block.has[c].assign((maxRows + 63) / 64, 0);
    }
    std::size_t rows = 0;
    // Takes channel c's head into row r and moves the head on.
    const auto take = [&](std::size_t c, std::size_t r) {
        Head& h = heads_[c];
        block.values[c][r] = h.stretch.values[h.at];
        block.has[c][r >> 6] |= std::uint64_t(1) << (r & 63);
        for (std::size_t f : followers_[c]) {
            if (!refill(f)) throw OrvikError("a channel ended before the channel whose time stamps it shares");
            Head& g = heads_[f];
            block.values[f][r] = g.stretch.values[g.at++];
            block.has[f][r >> 6] |= std::uint64_t(1) << (r & 63);
        }
        if (++h.at < h.stretch.count)
            h.key = keyOf(h.stretch.times[h.at]);
        else
            load(c);
    };
    if (channels <= 32) {
        // Few channels: a scan of their heads beats a heap.
        while (rows < maxRows) {
            // One pass finds the least stamp and the channels that have it.
            Key least = ended;
            std::uint32_t here = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                const Key& key = heads_[c].key;
                if (key < least) {
                    least = key;
                    here = std::uint32_t(1) << c;
                } else if (key == least) {
                    here |= std::uint32_t(1) << c;
                }
            }
            if (least == ended) break;
            const std::size_t r = rows++;
            const Head& first = heads_[std::size_t(__builtin_ctz(here))];
            block.times[r] = first.stretch.times[first.at];
            for (; here != 0; here &= here - 1) take(std::size_t(__builtin_ctz(here)), r);
        }
    } else {
        auto later = [this](std::size_t a, std::size_t b) { return heads_[b].key < heads_[a].key; };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
        for (std::size_t c = 0; c < channels; ++c)
            if (!(heads_[c].key == ended)) heap.push(c);
        std::vector<std::size_t> here;
        while (!heap.empty() && rows < maxRows) {
            const Key least = heads_[heap.top()].key;
            const std::size_t r = rows++;
            block.times[r] = heads_[heap.top()].stretch.times[heads_[heap.top()].at];
            // Channels of this row, taken in column order.
            here.clear();
            while (!heap.empty() && heads_[heap.top()].key == least) {
                here.push_back(heap.top());
                heap.pop();
            }
            std::sort(here.begin(), here.end());
            for (std::size_t c : here) {
                take(c, r);
                if (!(heads_[c].key == ended)) heap.push(c);
            }
        }
    }
    block.times.resize(rows);
    for (std::size_t c = 0; c < channels; ++c) block.has[c].resize((rows + 63) / 64);
    rows_ += rows;
    if (rows == 0) {
        for (const auto& followers : followers_)
            for (std::size_t f : followers)
                if (refill(f)) throw OrvikError("a channel has more values than the channel whose time stamps it shares");
    }
    return rows > 0;
}

RowBlockView RowBlockView::at(const unsigned char* base, std::size_t rows, std::size_t channels, std::size_t capacity) {
    RowBlockView v;
    v.rows = rows;
    v.channels = channels;
    v.capacity = capacity;
    v.times = reinterpret_cast<const SampleRow*>(base);
    v.has = reinterpret_cast<const std::uint64_t*>(base + capacity * sizeof(SampleRow));
    v.values = reinterpret_cast<const float*>(base + capacity * sizeof(SampleRow) + channels * words(capacity) * 8);
    return v;
}

void RowBlockView::store(const RowBlock& block, unsigned char* base, std::size_t capacity) {
    const std::size_t rows = block.rowCount();
    std::memcpy(base, block.times.data(), rows * sizeof(SampleRow));
    unsigned char* has = base + capacity * sizeof(SampleRow);
    unsigned char* values = has + block.channelCount() * words(capacity) * 8;
    for (std::size_t c = 0; c < block.channelCount(); ++c) {
        std::memcpy(has + c * words(capacity) * 8, block.has[c].data(), block.has[c].size() * 8);
        std::memcpy(values + c * capacity * sizeof(float), block.values[c].data(), rows * sizeof(float));
    }
}
