#include "table/stream_merge.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/orvik_error.h"
#include "common/parallel.h"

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
    // The stretch after this one, read while a window was merged: none yet, read, or the end.
    enum class Ahead { None, Read, End } ahead = Ahead::None;
    ChannelStretch next;
};

namespace {

// A stretch handed out once: one part of a window, for a merge of its own.
class SpanChannel : public ChannelStream {
public:
    explicit SpanChannel(ChannelStretch span) : span_(span) {}
    bool next(ChannelStretch& stretch) override {
        if (done_ || span_.count == 0) return false;
        done_ = true;
        stretch = span_;
        return true;
    }

private:
    ChannelStretch span_;
    bool done_ = false;
};

// Distinct stamps in stretches whose stamps each increase strictly: the rows their merge gives.
// Reckoned from the stretch with the most stamps, each stamp of the others looked up in it: cheap
// where the others are few.
std::size_t distinctStamps(std::vector<ChannelStretch> spans) {
    spans.erase(
        std::remove_if(spans.begin(), spans.end(), [](const ChannelStretch& s) { return s.count == 0; }),
        spans.end());
    if (spans.empty()) return 0;
    const auto most =
        std::max_element(spans.begin(), spans.end(),
                         [](const ChannelStretch& a, const ChannelStretch& b) { return a.count < b.count; });
    const ChannelStretch dense = *most;
    spans.erase(most);
    std::size_t rows = dense.count;
    const SampleRow* at = dense.times;
    const SampleRow* const end = dense.times + dense.count;
    std::vector<std::size_t> next(spans.size(), 0);
    for (;;) {
        Key least = ended;
        for (std::size_t s = 0; s < spans.size(); ++s)
            if (next[s] < spans[s].count) least = std::min(least, keyOf(spans[s].times[next[s]]));
        if (least == ended) return rows;
        for (std::size_t s = 0; s < spans.size(); ++s)
            if (next[s] < spans[s].count && keyOf(spans[s].times[next[s]]) == least) ++next[s];
        at = std::partition_point(at, end, [&](const SampleRow& t) { return keyOf(t) < least; });
        if (at == end || keyOf(*at) != least) ++rows;
    }
}

// Ors the first n bits of from into to, from bit at on.
void orBits(std::uint64_t* to, std::size_t at, const std::uint64_t* from, std::size_t n) {
    const std::size_t shift = at & 63;
    std::uint64_t* out = to + (at >> 6);
    for (std::size_t i = 0, words = (n + 63) / 64; i < words; ++i) {
        std::uint64_t w = from[i];
        const std::size_t bits = std::min<std::size_t>(64, n - i * 64);
        if (bits < 64) w &= (std::uint64_t(1) << bits) - 1;
        out[i] |= w << shift;
        // The bits that spill into the next word are rows of this span: never past the target's room.
        if (shift != 0 && (w >> (64 - shift)) != 0) out[i + 1] |= w >> (64 - shift);
    }
}

}  // namespace

// What a window is merged with: per part its presence bits, and the followers' values gathered
// where a follower's stretch ends inside the window.
struct StreamMerge::Window {
    std::vector<std::vector<std::vector<std::uint64_t>>> has;  // [part][channel]
    std::vector<std::vector<float>> gathered;  // [channel]
};

StreamMerge::StreamMerge(std::vector<std::unique_ptr<ChannelStream>> channels, std::vector<std::size_t> follows,
                         const MergeOptions& options)
    : channels_(std::move(channels)), followers_(channels_.size()) {
    leaderOf_.resize(channels_.size());
    parallelRows_ = std::max<std::size_t>(options.parallelRows, 2);
    if (options.threads != 1 && channels_.size() > 1) {
        workers_ = std::make_unique<OrderedWorkers>(options.threads);
        if (workers_->threads() <= 1) workers_.reset();
        else window_ = std::make_unique<Window>();
    }
    readAhead_ = workers_ && std::all_of(channels_.begin(), channels_.end(),
                                         [](const std::unique_ptr<ChannelStream>& c) { return c->keepsTwo(); });
    leaves_ = 1;
    while (leaves_ < channels_.size()) leaves_ *= 2;
    heads_.resize(leaves_);  // the leaves past the channels stay ended
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const bool follower = c < follows.size() && follows[c] != c && follows[c] < channels_.size();
        leaderOf_[c] = follower ? follows[c] : c;
        if (follower) {
            followers_[follows[c]].push_back(c);
            refill(c);  // its key stays "ended": it never orders a row
        } else {
            load(c);
        }
    }
    buildTree();
}

void StreamMerge::buildTree() {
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
        bool got;
        if (h.ahead != Head::Ahead::None) {
            got = h.ahead == Head::Ahead::Read;
            if (got) h.stretch = h.next;
            h.ahead = Head::Ahead::None;
        } else {
            got = channels_[c]->next(h.stretch);
        }
        if (!got) {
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
    std::size_t tryWindowAt = 0;
    while (rows < maxRows) {
        if (workers_ && rows >= tryWindowAt && maxRows - rows >= parallelRows_) {
            const std::size_t n = mergeWindow(target, rows, maxRows - rows);
            rows += n;
            // Too little at hand for a window: a few rows one at a time before the next try.
            if (n == 0) tryWindowAt = rows + parallelRows_ / 16 + 1;
            continue;
        }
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

std::size_t StreamMerge::mergeWindow(const RowTarget& target, std::size_t offset, std::size_t room) {
    const std::size_t channels = channels_.size();
    std::vector<std::size_t> leaders;
    for (std::size_t c = 0; c < channels; ++c)
        if (leaderOf_[c] == c && heads_[c].key != ended) leaders.push_back(c);
    if (leaders.empty()) return 0;
    // Every stamp up to the least of the leaders' last stamps at hand is here: no later stretch of
    // any channel can hold one as early.
    Key bound = ended;
    for (std::size_t c : leaders) {
        const Head& h = heads_[c];
        bound = std::min(bound, keyOf(h.stretch.times[h.stretch.count - 1]));
    }
    // How many of channel c's values at hand lie at or before key.
    const auto upTo = [&](std::size_t c, Key key) {
        const Head& h = heads_[c];
        const SampleRow* begin = h.stretch.times + h.at;
        return std::size_t(std::partition_point(begin, h.stretch.times + h.stretch.count,
                                                [&](const SampleRow& t) { return keyOf(t) <= key; }) -
                           begin);
    };
    const auto valuesUpTo = [&](Key key) {
        std::size_t n = 0;
        for (std::size_t c : leaders) n += upTo(c, key);
        return n;
    };
    // A block holds fewer rows than the window has values only where stamps coincide: the window
    // is cut at a stamp of its densest channel so that its values fit the room.
    if (valuesUpTo(bound) > room) {
        std::size_t densest = leaders.front(), most = 0;
        for (std::size_t c : leaders) {
            const std::size_t n = upTo(c, bound);
            if (n > most) most = n, densest = c;
        }
        const Head& d = heads_[densest];
        std::size_t lo = 0, hi = most;  // the stamps at d.at + i, i < lo, fit; from hi on they do not
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (valuesUpTo(keyOf(d.stretch.times[d.at + mid])) <= room)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0) return 0;
        bound = keyOf(d.stretch.times[d.at + lo - 1]);
    }
    std::vector<std::size_t> taken(channels, 0);
    std::size_t values = 0;
    for (std::size_t c : leaders) values += taken[c] = upTo(c, bound);
    if (values < parallelRows_ / 2) return 0;

    // The followers' values of the window, in one piece each: in place where the stretch at hand
    // holds them all, gathered otherwise.
    Window& win = *window_;
    win.gathered.resize(channels);
    std::vector<const float*> followerValues(channels, nullptr);
    std::vector<char> gathered(channels, 0);
    for (std::size_t c : leaders) {
        for (std::size_t f : followers_[c]) {
            const std::size_t need = taken[c];
            if (need == 0) continue;
            if (!refill(f)) throw OrvikError("a channel ended before the channel whose time stamps it shares");
            Head& g = heads_[f];
            if (g.stretch.count - g.at >= need) {
                followerValues[f] = g.stretch.values + g.at;
                continue;
            }
            std::vector<float>& into = win.gathered[f];
            into.clear();
            while (into.size() < need) {
                if (!refill(f)) throw OrvikError("a channel ended before the channel whose time stamps it shares");
                const std::size_t part = std::min(need - into.size(), g.stretch.count - g.at);
                into.insert(into.end(), g.stretch.values + g.at, g.stretch.values + g.at + part);
                g.at += part;
            }
            followerValues[f] = into.data();
            gathered[f] = 1;
        }
    }

    // Parts cut at stamps of the densest channel, so that equal stamps stay in one part.
    std::size_t densest = leaders.front();
    for (std::size_t c : leaders)
        if (taken[c] > taken[densest]) densest = c;
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(workers_->threads(), values / std::max<std::size_t>(1, parallelRows_ / 8)));
    // first[p][c]: where part p starts in channel c, from its head.
    std::vector<std::vector<std::size_t>> first(parts + 1, std::vector<std::size_t>(channels, 0));
    for (std::size_t c : leaders) first[parts][c] = taken[c];
    for (std::size_t p = 1; p < parts; ++p) {
        const Head& d = heads_[densest];
        const Key cut = keyOf(d.stretch.times[d.at + taken[densest] * p / parts]);
        for (std::size_t c : leaders) {
            const Head& h = heads_[c];
            const SampleRow* begin = h.stretch.times + h.at;
            first[p][c] = std::size_t(
                std::partition_point(begin, begin + taken[c], [&](const SampleRow& t) { return keyOf(t) < cut; }) -
                begin);
        }
    }
    // Each part is merged straight into the block, from where it starts: its rows before it are
    // counted where that is cheap (one leader holds nearly all the window's stamps), else taken
    // as its values, as though no stamps coincided; its presence bits go to words of its own (the
    // words at the parts' seams are shared).
    std::size_t others = 0;
    for (std::size_t c : leaders)
        if (c != densest) others += taken[c];
    const bool counted = others <= taken[densest] / 16;
    std::vector<std::size_t> start(parts + 1, offset);
    for (std::size_t p = 0; p < parts; ++p) {
        std::size_t n = 0;
        if (counted) {
            std::vector<ChannelStretch> spans;
            for (std::size_t c : leaders) {
                const Head& h = heads_[c];
                spans.push_back(
                    {h.stretch.times + h.at + first[p][c], nullptr, first[p + 1][c] - first[p][c]});
            }
            n = distinctStamps(std::move(spans));
        } else {
            for (std::size_t c : leaders) n += first[p + 1][c] - first[p][c];
        }
        start[p + 1] = start[p] + n;
    }
    win.has.resize(parts);
    std::vector<std::size_t> rowsOf(parts, 0);
    const std::vector<std::size_t> follows(leaderOf_);
    // While the threads merge the window, the next stretch of each channel the window takes from
    // is read, first those it uses up (the stretches at hand stay valid: keepsTwo): by the threads
    // after their parts where the channel can be read on any thread, by this thread otherwise.
    // Only the fields that say what was read ahead are written meanwhile; the threads read the
    // stretches at hand.
    std::vector<std::size_t> anywhere, here;  // the channels to read ahead
    if (readAhead_) {
        std::vector<char> listed(channels, 0);
        const auto list = [&](std::size_t c, std::size_t taken, bool usedUp) {
            const Head& h = heads_[c];
            if (listed[c] || h.ahead != Head::Ahead::None || (h.at + taken >= h.stretch.count) != usedUp)
                return;
            listed[c] = 1;
            (channels_[c]->nextAnywhere() ? anywhere : here).push_back(c);
        };
        for (const bool usedUp : {true, false})
            for (std::size_t c : leaders) {
                if (taken[c] == 0) continue;
                list(c, taken[c], usedUp);
                for (std::size_t f : followers_[c])
                    if (!gathered[f]) list(f, taken[c], usedUp);
            }
    }
    const auto ahead = [&](std::size_t c) {
        Head& h = heads_[c];
        ChannelStretch next;
        const bool got = channels_[c]->next(next);
        h.next = next;
        h.ahead = got ? Head::Ahead::Read : Head::Ahead::End;
    };
    workers_->run(
        parts + anywhere.size(), parts + anywhere.size(),
        [&](std::size_t p, std::size_t) {
            if (p >= parts) {
                ahead(anywhere[p - parts]);
                return;
            }
            const std::size_t most = start[p + 1] - start[p];
            if (most == 0) return;
            std::vector<std::unique_ptr<ChannelStream>> spans;
            for (std::size_t c = 0; c < channels; ++c) {
                const std::size_t leader = leaderOf_[c];
                const std::size_t from = first[p][leader], to = first[p + 1][leader];
                ChannelStretch span;
                if (heads_[leader].key != ended && to > from) {
                    const Head& h = heads_[leader];
                    span.times = c == leader ? h.stretch.times + h.at + from : nullptr;
                    span.values = (c == leader ? h.stretch.values + h.at : followerValues[c]) + from;
                    span.count = to - from;
                }
                spans.push_back(std::make_unique<SpanChannel>(span));
            }
            std::vector<std::vector<std::uint64_t>>& has = win.has[p];
            has.resize(channels);
            RowTarget part;
            part.times = target.times + start[p];
            for (std::size_t c = 0; c < channels; ++c) {
                has[c].assign((most + 63) / 64, 0);
                part.values.push_back(target.values[c] + start[p]);
                part.has.push_back(has[c].data());
            }
            rowsOf[p] = StreamMerge(std::move(spans), follows).next(part, most);
        },
        [](std::size_t, std::size_t) {},
        [&] {
            for (std::size_t c : here) ahead(c);
        });

    // Where stamps coincided, a part gave fewer rows than values: the parts after it move up.
    std::size_t end = offset;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t n = rowsOf[p], from = start[p];
        if (n == 0) continue;
        if (from != end) {
            std::memmove(target.times + end, target.times + from, n * sizeof(SampleRow));
            for (std::size_t c = 0; c < channels; ++c)
                std::memmove(target.values[c] + end, target.values[c] + from, n * sizeof(float));
        }
        for (std::size_t c = 0; c < channels; ++c) orBits(target.has[c], end, win.has[p][c].data(), n);
        end += n;
    }

    // The heads move past the window; the followers gathered have moved already.
    for (std::size_t c : leaders) {
        Head& h = heads_[c];
        for (std::size_t f : followers_[c])
            if (taken[c] > 0 && !gathered[f]) heads_[f].at += taken[c];
        h.at += taken[c];
        if (h.at < h.stretch.count)
            h.key = keyOf(h.stretch.times[h.at]);
        else
            load(c);
    }
    buildTree();
    return end - offset;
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
