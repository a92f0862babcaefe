#include "table/stream_merge.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/orvik_error.h"

namespace {

// A row's place in the order (RowKey) as one integer: exact time, then seconds; comparing two
// takes no branch.
__extension__ typedef unsigned __int128 Key;

Key keyOf(const SampleRow& r) {
    const RowKey k = rowKey(r);
    return (Key(k.exact) << 32) | k.seconds;
}

constexpr Key ended = ~Key(0);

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
                     [this](std::uint32_t a, std::uint32_t b) { return rowBefore(times_[a], times_[b]); });
    std::vector<SampleRow> times;
    std::vector<float> values;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const bool lastOfEqual = k + 1 == order.size() || rowBefore(times_[order[k]], times_[order[k + 1]]);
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
    : channels_(std::move(channels)), followers_(channels_.size()) {
    leaves_ = 1;
    while (leaves_ < channels_.size()) leaves_ *= 2;
    heads_.resize(leaves_);  // the leaves past the channels stay ended
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const bool follower = c < follows.size() && follows[c] != c && follows[c] < channels_.size();
        if (follower) {
            followers_[follows[c]].push_back(c);
            refill(c);  // its key stays "ended": it never orders a row
        } else {
            load(c);
        }
    }
    // The tree of losers: node n (1 <= n < leaves) holds the leaf that lost the match there, node 0
    // the overall winner, the channel whose head comes first.
    tree_.assign(leaves_, 0);
    std::vector<std::size_t> winners(2 * leaves_);
    for (std::size_t leaf = 0; leaf < leaves_; ++leaf) winners[leaves_ + leaf] = leaf;
    for (std::size_t n = leaves_ - 1; n >= 1; --n) {
        const std::size_t a = winners[2 * n], b = winners[2 * n + 1];
        const bool bFirst = heads_[b].key < heads_[a].key;
        winners[n] = bFirst ? b : a;
        tree_[n] = bFirst ? a : b;
    }
    tree_[0] = winners[1];
}

// After leaf c's key changed (c was the winner): plays its matches up to the root again.
void StreamMerge::replay(std::size_t c) {
    std::size_t winner = c;
    Key key = heads_[c].key;
    for (std::size_t n = (c + leaves_) / 2; n >= 1; n /= 2) {
        const std::size_t other = tree_[n];
        const Key otherKey = heads_[other].key;
        if (otherKey < key) {
            tree_[n] = winner;
            winner = other;
            key = otherKey;
        }
    }
    tree_[0] = winner;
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
    if (!refill(c)) {
        h.key = ended;
        return false;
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
    RowTarget target;
    target.times = block.times.data();
    for (std::size_t c = 0; c < channels; ++c) {
        block.values[c].resize(maxRows);
        block.has[c].assign((maxRows + 63) / 64, 0);
        target.values.push_back(block.values[c].data());
        target.has.push_back(block.has[c].data());
    }
    const std::size_t rows = next(target, maxRows);
    block.times.resize(rows);
    for (std::size_t c = 0; c < channels; ++c) block.has[c].resize((rows + 63) / 64);
    return rows > 0;
}

std::size_t StreamMerge::next(const RowTarget& target, std::size_t maxRows) {
    maxRows = std::max<std::size_t>(maxRows, 1);
    std::size_t rows = 0;
    // Takes channel c's head into row r and moves the head on.
    const auto take = [&](std::size_t c, std::size_t r) {
        Head& h = heads_[c];
        target.values[c][r] = h.stretch.values[h.at];
        target.has[c][r >> 6] |= std::uint64_t(1) << (r & 63);
        for (std::size_t f : followers_[c]) {
            if (!refill(f)) throw OrvikError("a channel ended before the channel whose time stamps it shares");
            Head& g = heads_[f];
            target.values[f][r] = g.stretch.values[g.at++];
            target.has[f][r >> 6] |= std::uint64_t(1) << (r & 63);
        }
        if (++h.at < h.stretch.count)
            h.key = keyOf(h.stretch.times[h.at]);
        else
            load(c);
    };
    // Marks rows [first, first + n) as having a value in channel c.
    const auto mark = [&](std::size_t c, std::size_t first, std::size_t n) {
        std::uint64_t* words = target.has[c];
        for (std::size_t r = first, end = first + n; r < end;) {
            const std::size_t bit = r & 63;
            const std::size_t take = std::min<std::size_t>(64 - bit, end - r);
            words[r >> 6] |= (take == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << take) - 1)) << bit;
            r += take;
        }
    };
    while (rows < maxRows) {
        const std::size_t w = tree_[0];
        const Key least = heads_[w].key;
        if (least == ended) break;
        // A run: while the leading channel's next stamps all come before every other channel's
        // head, its rows (and its followers' values) are copied as they are, no match per row.
        // The runner-up is among the heads that lost to it on its way up the tree.
        Head& lead = heads_[w];
        if (lead.at + 1 < lead.stretch.count) {
            Key runnerUp = ended;
            for (std::size_t n = (w + leaves_) / 2; n >= 1; n /= 2) runnerUp = std::min(runnerUp, heads_[tree_[n]].key);
            if (keyOf(lead.stretch.times[lead.at + 1]) < runnerUp) {
                // Stamps in a stretch strictly increase: the run ends at the first not before the
                // runner-up.
                const SampleRow* begin = lead.stretch.times + lead.at;
                const SampleRow* limit = begin + std::min(lead.stretch.count - lead.at, maxRows - rows);
                const SampleRow* end = std::partition_point(
                    begin, limit, [&](const SampleRow& t) { return keyOf(t) < runnerUp; });
                const std::size_t n = std::size_t(end - begin);
                const std::size_t r = rows;
                std::copy(begin, end, target.times + r);
                std::copy(lead.stretch.values + lead.at, lead.stretch.values + lead.at + n, target.values[w] + r);
                mark(w, r, n);
                for (std::size_t f : followers_[w]) {
                    for (std::size_t done = 0; done < n;) {
                        if (!refill(f)) throw OrvikError("a channel ended before the channel whose time stamps it shares");
                        Head& g = heads_[f];
                        const std::size_t part = std::min(n - done, g.stretch.count - g.at);
                        std::copy(g.stretch.values + g.at, g.stretch.values + g.at + part, target.values[f] + r + done);
                        g.at += part;
                        done += part;
                    }
                    mark(f, r, n);
                }
                rows += n;
                lead.at += n;
                if (lead.at < lead.stretch.count)
                    lead.key = keyOf(lead.stretch.times[lead.at]);
                else
                    load(w);
                replay(w);
                continue;
            }
        }
        const std::size_t r = rows++;
        const Head& first = heads_[tree_[0]];
        target.times[r] = first.stretch.times[first.at];
        // Every channel with this stamp gives its value to the row (in any order: each has its
        // own column).
        do {
            const std::size_t c = tree_[0];
            take(c, r);
            replay(c);
        } while (heads_[tree_[0]].key == least);
    }
    rows_ += rows;
    if (rows == 0) {
        for (const auto& followers : followers_)
            for (std::size_t f : followers)
                if (refill(f)) throw OrvikError("a channel has more values than the channel whose time stamps it shares");
    }
    return rows;
}

RowTarget RowTarget::at(unsigned char* base, std::size_t channels, std::size_t capacity) {
    RowTarget target;
    target.times = reinterpret_cast<SampleRow*>(base);
    unsigned char* has = base + RowBlockView::hasOffset(capacity);
    unsigned char* values = base + RowBlockView::valuesOffset(capacity, channels);
    std::memset(has, 0, std::size_t(values - has));
    for (std::size_t c = 0; c < channels; ++c) {
        target.has.push_back(reinterpret_cast<std::uint64_t*>(has + c * RowBlockView::words(capacity) * 8));
        target.values.push_back(reinterpret_cast<float*>(values + c * capacity * sizeof(float)));
    }
    return target;
}

RowBlockView RowBlockView::at(const unsigned char* base, std::size_t rows, std::size_t channels, std::size_t capacity) {
    RowBlockView v;
    v.rows = rows;
    v.channels = channels;
    v.capacity = capacity;
    v.times = reinterpret_cast<const SampleRow*>(base);
    v.has = reinterpret_cast<const std::uint64_t*>(base + hasOffset(capacity));
    v.values = reinterpret_cast<const float*>(base + valuesOffset(capacity, channels));
    return v;
}
