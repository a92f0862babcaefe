/*
 * Collects samples by channel and turns them into one table whose rows are the distinct time
 * stamps in order. The add methods only append to pending channels, either with a stored stamp per
 * value or as a block whose stamps are computed from its start and rate. finish() then names and
 * orders the columns, lets channels with identical stamps share a time base, and merges the time
 * bases into rows. After that a column is its packed values plus a time base telling which rows
 * they belong to, so the cell readers see added samples only once finish() has run.
 */
#include "table/sample_table.h"
#include "table/sample_table_parts.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <queue>

#include "common/natural_order.h"
#include "common/orvik_error.h"

namespace {

std::uint64_t exactNanos(const SampleRow& r) {
    return std::uint64_t(nanosSinceEpoch(r));
}

bool before(const SampleRow& a, const SampleRow& b) {
    return rowBefore(a, b);
}

using Key = RowKey;
Key keyOf(const SampleRow& r) {
    return rowKey(r);
}
// The seconds are kept apart from the exact count because a nanoseconds field may exceed one
// second: seconds 4 with exact 5000000250 gives back nanoseconds 1000000250, not the stamp 5 s +
// 250 ns.
SampleRow rowOf(const Key& k) {
    return {k.seconds, static_cast<std::uint32_t>(k.exact - std::uint64_t(k.seconds) * nanosPerSecond)};
}

// Meant for blocks with a rate: equal start, rate and count make sampleTime give equal stamps. The
// offset is left out, since only stored stamps use it.
bool sameBlock(const Segment& a, const Segment& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds && a.rate == b.rate && a.count == b.count;
}

}  // namespace


namespace {

// Walks the time stamps of a list of segments in order.
class Sequence {
public:
    // Loads the first stamp at once, so current() can be read right after construction unless
    // done(). Only pointers are kept: the segments and times must outlive the walk and stay
    // unchanged during it.
    Sequence(const std::vector<Segment>& segments, const ChunkedVector<SampleRow>& times)
        : segments_(&segments), times_(&times) {
        load();
    }
    bool done() const { return segment_ >= segments_->size(); }
    // Meaningful only while done() is false; past the end it still holds the last stamp.
    const SampleRow& current() const { return current_; }
    void next() {
        ++i_;
        load();
    }

private:
    void load() {
        // A loop rather than a single step, so that segments with a count of 0 are passed over
        // too.
        while (segment_ < segments_->size() && i_ >= (*segments_)[segment_].count) {
            ++segment_;
            i_ = 0;
        }
        if (done()) return;
        const Segment& seg = (*segments_)[segment_];
        // A positive rate marks a block whose stamps are computed; otherwise they are stored in
        // times from the segment's offset on.
        current_ = seg.rate > 0 ? sampleTime(seg.seconds, seg.nanoseconds, seg.rate, i_)
                                : (*times_)[seg.offset + i_];
    }

    const std::vector<Segment>* segments_;
    const ChunkedVector<SampleRow>* times_;
    std::size_t segment_ = 0;
    std::uint32_t i_ = 0;
    SampleRow current_;
};

// Equal neighbours fail as well as falling ones, so a repeated stamp also sends the channel to
// sortChannel. An empty sequence passes.
bool strictlyIncreasing(const std::vector<Segment>& segments, const ChunkedVector<SampleRow>& times) {
    Sequence seq(segments, times);
    if (seq.done()) return true;
    SampleRow previous = seq.current();
    for (seq.next(); !seq.done(); seq.next()) {
        if (!before(previous, seq.current())) return false;
        previous = seq.current();
    }
    return true;
}

bool sameSequence(const SampleTable::Channel& a, const SampleTable::Channel& b);

[[noreturn]] void cancelled() {
    throw CancelledError();
}

}  // namespace

SampleTable::SampleTable() = default;
SampleTable::~SampleTable() = default;
SampleTable::SampleTable(SampleTable&&) noexcept = default;
SampleTable& SampleTable::operator=(SampleTable&&) noexcept = default;

// Tries the channel used last before the hash lookup, which makes runs of adds to one channel
// cheap. The size check covers the time after a clear, when lastPending_ is 0 and nothing is
// pending. Channels are held by pointer, so growing pending_ does not move them.
SampleTable::Channel& SampleTable::channelFor(const std::string& name) {
    if (lastPending_ < pending_.size() && pending_[lastPending_]->name == name)
        return *pending_[lastPending_];
    auto found = pendingIndex_.find(name);
    if (found == pendingIndex_.end()) {
        found = pendingIndex_.emplace(name, pending_.size()).first;
        pending_.push_back(std::make_unique<Channel>());
        pending_.back()->name = name;
    }
    lastPending_ = found->second;
    return *pending_[lastPending_];
}

// The upper limit keeps 1 << shift within a positive 32-bit int.
void SampleTable::checkShift(std::int32_t shift) {
    if (shift < 0 || shift > 30)
        throw OrvikError("the scaling shift " + std::to_string(shift) + " is outside 0..30");
}

// Division and conversion round the same in every lane as alone, and the build never fuses a
// multiply and an add: each clone gives sampleTime's stamps bit for bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void sampleTimes(std::uint32_t seconds, std::uint32_t nanoseconds, double rate, std::int32_t count, SampleRow* out) {
    // Each stamp comes from its own index, not from the stamp before it, so the lanes are
    // independent and rounding does not add up along the block.
    for (std::int32_t i = 0; i < count; ++i) out[i] = sampleTime(seconds, nanoseconds, rate, i);
}

namespace {

// The plain check that blockStampsIncrease falls back on: it computes every stamp and compares
// neighbours. Expects a count of at least 1.
bool stampsIncreaseOneByOne(std::uint32_t seconds, std::uint32_t nanoseconds, double rate, std::int32_t count) {
    SampleRow last = sampleTime(seconds, nanoseconds, rate, 0);
    for (std::int32_t i = 1; i < count; ++i) {
        const SampleRow t = sampleTime(seconds, nanoseconds, rate, i);
        if (!rowBefore(last, t)) return false;
        last = t;
    }
    return true;
}

}  // namespace

// Tells whether a block's stamps strictly increase, mostly without computing them: only samples
// close to a whole second after the start are looked at, and whatever the shortcut cannot settle
// goes to the full check.
bool blockStampsIncrease(std::uint32_t seconds, std::uint32_t nanoseconds, double rate, std::int32_t count) {
    if (count <= 1) return true;
    // Why the samples away from whole seconds need no look: the offsets x = i / rate increase,
    // and with spacings of 10 ns or more their truncated nanoseconds do too; seconds + x truncates
    // to seconds + whole(x) as long as x stays 2^-17 s (more than the rounding of any sum below
    // 2^33) short of the next whole second; the nanoseconds field cannot wrap below 3 * 10^9.
    const double lastOffset = static_cast<double>(count - 1) / rate;
    // Outside these limits the reasoning above does not hold, so every stamp is compared. Writing
    // !(rate > 0) catches NaN too.
    if (!(rate > 0) || rate > 1e8 || nanoseconds >= 3000000000u ||
        static_cast<double>(seconds) + lastOffset + 2 >= 4294967296.0)
        return stampsIncreaseOneByOne(seconds, nanoseconds, rate, count);
    const double margin = 1.0 / 65536;  // wider than the 2^-17 that matters
    const double boundaries = std::floor(lastOffset) + 1;
    const double perBoundary = margin * rate + 4;
    // With many boundaries for few samples the full check costs about as much. At rate 10 and 100
    // samples, 10 boundaries of about 4 samples exceed 25, so all are compared; at rate 1000 and
    // 10000 samples, about 40 against 2500 keeps the shortcut.
    if (boundaries * perBoundary > static_cast<double>(count) / 4)
        return stampsIncreaseOneByOne(seconds, nanoseconds, rate, count);
    for (double k = 1; k <= boundaries; ++k) {
        // The window is widened by a sample on both sides against rounding in the products and
        // clamped to the block. At rate 1000 the first boundary gives samples 998 to 1001.
        const std::int64_t low = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((k - margin) * rate)) - 1);
        const std::int64_t high = std::min<std::int64_t>(count - 1, static_cast<std::int64_t>(std::ceil(k * rate)) + 1);
        for (std::int64_t i = low; i <= high; ++i) {
            const double x = static_cast<double>(i) / rate;
            const double frac = x - static_cast<std::int32_t>(x);
            // This close to the next second the sum may round up into it. That does not prove the
            // stamps fall, only that the shortcut cannot tell, so the full check decides.
            if (frac > 1 - 1.0 / 131072) return stampsIncreaseOneByOne(seconds, nanoseconds, rate, count);
        }
    }
    return true;
}

// Throws before anything is stored. The negated comparison rejects a NaN rate along with zero and
// negative ones.
void SampleTable::checkBlock(double rate, std::int32_t count) {
    if (!(rate > 0) || !std::isfinite(rate))
        throw OrvikError("the sample rate " + QString::number(rate, 'g', 17).toStdString() +
                         " is not a positive finite number");
    // Limits the last sample's offset, not the block's length: at rate 0.5 a count of 1073741824
    // still passes and 1073741825 is refused.
    if (static_cast<double>(count - 1) / rate >= 2147483648.0)
        throw OrvikError("a block of " + std::to_string(count) + " samples at " +
                         QString::number(rate, 'g', 17).toStdString() +
                         " samples per second reaches 2^31 seconds after its start");
}

// Stamp and value are appended together, because the k-th value of a channel belongs to the k-th
// stamp of its segments. Stamps may come in any order or repeat; finish() sorts them.
void SampleTable::addValue(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel,
                           float value) {
    Channel& ch = channelFor(channel);
    ch.addExplicit({seconds, nanoseconds});
    ch.values.push_back(value);
}

void SampleTable::addFloatSamples(std::uint32_t seconds, std::uint32_t nanoseconds,
                                  const std::string& channel, double rate, const float* samples,
                                  std::int32_t count) {
    if (count <= 0) return;
    // Checked before channelFor, so a refused block does not leave an empty channel behind.
    checkBlock(rate, count);
    Channel& ch = channelFor(channel);
    // Only the start, rate and count are kept; the stamps are computed when walked. The offset of
    // 0 is not read for a segment with a rate.
    ch.segments.push_back({seconds, nanoseconds, rate, static_cast<std::uint32_t>(count), 0});
    ch.values.append(samples, static_cast<std::size_t>(count));
}

void SampleTable::addScaledIntSamples(std::uint32_t seconds, std::uint32_t nanoseconds,
                                      const std::string& channel, double rate, std::int32_t shift,
                                      const std::int32_t* samples, std::int32_t count) {
    if (count <= 0) return;
    checkShift(shift);
    checkBlock(rate, count);
    Channel& ch = channelFor(channel);
    ch.segments.push_back({seconds, nanoseconds, rate, static_cast<std::uint32_t>(count), 0});
    // A power of two is exact as a float, so the division adds no error of its own beyond the
    // float range's usual rounding: shift 3 divides by 8, and a sample of 20 becomes 2.5.
    const float divisor = static_cast<float>(1 << shift);
    ch.values.appendWith(static_cast<std::size_t>(count),
                         [samples, divisor](float* out, std::size_t from, std::size_t n) {
                             for (std::size_t k = 0; k < n; ++k)
                                 out[k] = static_cast<float>(samples[from + k]) / divisor;
                         });
}

// Drops the merged table and the pending samples alike; a cancelled merge ends here too.
void SampleTable::clear() {
    channelNames_.clear();
    rows_.clear();
    channels_.clear();
    timebases_.clear();
    columnTimebase_.clear();
    pending_.clear();
    pendingIndex_.clear();
    lastPending_ = 0;
}

bool SampleTable::hasValue(std::size_t r, std::size_t c) const {
    return timebases_[static_cast<std::size_t>(columnTimebase_[c])]->has(r);
}

// The values are packed without gaps, so the row is first translated to a place among them. Ask
// only for cells where hasValue is true.
float SampleTable::value(std::size_t r, std::size_t c) const {
    const Timebase& tb = *timebases_[static_cast<std::size_t>(columnTimebase_[c])];
    return channels_[c]->values[tb.indexOf(r)];
}

std::size_t SampleTable::valueCount(std::size_t c) const {
    return channels_[c]->values.size();
}

// Calls f with row and value in rising row order. gatherChannels relies on that to rebuild a
// merged channel.
void SampleTable::forEachInColumn(std::size_t c, const std::function<void(std::size_t, float)>& f) const {
    const Timebase& tb = *timebases_[static_cast<std::size_t>(columnTimebase_[c])];
    const ChunkedVector<float>& values = channels_[c]->values;
    // With a value in every row, a value's place is its row number, so the storage can be walked
    // directly.
    if (tb.dense) {
        values.forEachStretch([&f](const float* p, std::size_t first, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) f(first + k, p[k]);
        });
        return;
    }
    std::size_t index = 0;
    for (std::size_t w = 0; w < tb.bits.size(); ++w) {
        std::uint64_t word = tb.bits[w];
        while (word) {
            // Takes the lowest set bit, which the last line of the loop then clears. In word 2,
            // bits 1 and 4 give rows 129 and 132, while index moves on by one per value.
            const int b = __builtin_ctzll(word);
            f(w * 64 + static_cast<std::size_t>(b), values[index++]);
            word &= word - 1;
        }
    }
}

namespace {

// Compares segment by segment. The same stamps cut into different segments count as different,
// which costs a second time base but does not change the rows.
bool sameSequence(const SampleTable::Channel& a, const SampleTable::Channel& b) {
    if (a.segments.size() != b.segments.size() || a.times.size() != b.times.size()) return false;
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const Segment& x = a.segments[k];
        const Segment& y = b.segments[k];
        if (x.rate != y.rate || x.count != y.count) return false;
        if (x.rate > 0) {
            if (!sameBlock(x, y)) return false;
        } else {
            // Stored stamps are compared one by one, each channel through its own offset.
            for (std::uint32_t i = 0; i < x.count; ++i)
                if (!(a.times[x.offset + i] == b.times[y.offset + i])) return false;
        }
    }
    return true;
}

// Mixes only things that sameSequence requires to be equal, so equal sequences hash alike. Of
// stored stamps just the first is mixed, to stay cheap; channels that differ later share a bucket
// and are told apart by sameSequence.
std::size_t sequenceHash(const SampleTable::Channel& ch) {
    std::size_t h = ch.segments.size() * 1000003U;
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL; };
    for (const Segment& seg : ch.segments) {
        mix(seg.count);
        if (seg.rate > 0) {
            mix(seg.seconds);
            mix(seg.nanoseconds);
            std::uint64_t bits;
            std::memcpy(&bits, &seg.rate, sizeof bits);
            mix(bits);
        } else if (seg.count > 0) {
            mix(exactNanos(ch.times[seg.offset]));
        }
    }
    return h;
}

// Puts a channel whose time stamps are out of order or repeated into time order: a stable sort,
// keeping the last value stored at each time stamp.
void sortChannel(SampleTable::Channel& ch) {
    ChunkedVector<SampleRow> stamps;
    // Blocks are written out as single stamps too, since after sorting their samples may lie
    // between those of others.
    for (Sequence seq(ch.segments, ch.times); !seq.done(); seq.next()) stamps.push_back(seq.current());
    std::vector<std::uint32_t> order(stamps.size());
    std::iota(order.begin(), order.end(), 0U);
    // Sorts indices, so stamps and values can both be picked by them. Stability keeps equal stamps
    // in the order they were added, which makes the last of a run the newest.
    std::stable_sort(order.begin(), order.end(),
                     [&stamps](std::uint32_t a, std::uint32_t b) { return before(stamps[a], stamps[b]); });
    ChunkedVector<float> values;
    ChunkedVector<SampleRow> times;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Stamps 5, 3, 5 with values a, b, c are ordered 1, 0, 2: b is kept for 3, a is skipped
        // because an equal stamp follows, and c is kept for 5.
        const bool lastOfEqual = k + 1 == order.size() || before(stamps[order[k]], stamps[order[k + 1]]);
        if (!lastOfEqual) continue;
        values.push_back(ch.values[order[k]]);
        times.push_back(stamps[order[k]]);
    }
    ch.values = std::move(values);
    ch.times = std::move(times);
    ch.segments.clear();
    Segment all;
    all.count = static_cast<std::uint32_t>(ch.times.size());
    ch.segments.push_back(all);
}

}  // namespace

// May be called again after more samples were added: the merged rows are taken apart and merged
// anew with the new ones. With nothing pending the table is left as it is. If progress cancels,
// the whole table is emptied, earlier rows included.
void SampleTable::finish(const Progress& progress) {
    if (pending_.empty()) return;
    placeInNaturalOrder(gatherChannels());
    assignTimebases();
    mergeTimebases(progress);
    // The stamps live on in the rows now.
    for (auto& tb : timebases_) {
        // Swapping with an empty vector releases the memory, which clear() would keep. The
        // presence bits and ranks stay, as the cell readers need them.
        std::vector<Segment>().swap(tb->segments);
        tb->times.clear();
    }
}

// Values already merged stay first: they go back into build form ahead of the new ones. Leaves the
// table with its names only.
std::vector<std::unique_ptr<SampleTable::Channel>> SampleTable::gatherChannels() {
    std::vector<std::unique_ptr<Channel>> work;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        auto ch = std::make_unique<Channel>();
        ch->name = channelNames_[c];
        forEachInColumn(c, [&](std::size_t r, float v) {
            // The original blocks are gone after a merge, so each old value gets its row's stamp
            // as a stored one.
            ch->addExplicit(rows_[r]);
            ch->values.push_back(v);
        });
        index.emplace(ch->name, work.size());
        work.push_back(std::move(ch));
    }
    for (auto& ch : pending_) {
        auto found = index.find(ch->name);
        if (found == index.end()) {
            // Inserting at the lower bound keeps the names sorted but shifts later columns. That
            // is why index holds positions in work, not column numbers.
            channelNames_.insert(channelNames_.begin() +
                                     static_cast<std::ptrdiff_t>(naturalLowerBound(channelNames_, ch->name)),
                                 ch->name);
            index.emplace(ch->name, work.size());
            work.push_back(std::move(ch));
        } else {
            // Appended behind the old values, so a new value at a stamp that already had one wins
            // in sortChannel.
            work[found->second]->append(std::move(*ch));
        }
    }
    pending_.clear();
    pendingIndex_.clear();
    lastPending_ = 0;
    // Dropped only now, because the first loop reads the old values through these time bases and
    // rows.
    channels_.clear();
    timebases_.clear();
    rows_.clear();
    return work;
}

void SampleTable::placeInNaturalOrder(std::vector<std::unique_ptr<Channel>> work) {
    // gatherChannels leaves one channel per name, so every slot is filled. Columns can be assigned
    // only here, once all names are in.
    channels_.resize(channelNames_.size());
    for (auto& ch : work) {
        const std::size_t c = static_cast<std::size_t>(
            std::lower_bound(channelNames_.begin(), channelNames_.end(), ch->name,
                             [](const std::string& a, const std::string& b) { return naturalLess(a, b); }) -
            channelNames_.begin());
        // Equivalent names stand next to each other; find the one that is byte-equal.
        std::size_t k = c;
        while (channelNames_[k] != ch->name) ++k;
        channels_[k] = std::move(ch);
    }
}

// Channels with the same time stamps share a time base; a channel whose stamps are not strictly
// increasing is sorted first and keeps one of its own.
void SampleTable::assignTimebases() {
    // Columns that own a time base, by hash of their stamps; only those whose stamps were already
    // in order are entered.
    std::unordered_map<std::size_t, std::vector<std::size_t>> buckets;
    columnTimebase_.assign(channels_.size(), -1);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Channel& ch = *channels_[c];
        const std::size_t h = sequenceHash(ch);
        int shared = -1;
        for (std::size_t other : buckets[h]) {
            if (sameSequence(*channels_[other], ch)) {
                shared = columnTimebase_[other];
                break;
            }
        }
        if (shared >= 0) {
            // Equal stamps in equal order mean the values already line up with the shared time
            // base, so this channel's own stamps can go.
            columnTimebase_[c] = shared;
            ch.segments.clear();
            ch.times.clear();
            continue;
        }
        auto tb = std::make_unique<Timebase>();
        // A sorted channel stays out of the buckets: its stamps have changed and no longer match
        // h.
        if (!strictlyIncreasing(ch.segments, ch.times)) {
            sortChannel(ch);
        } else {
            buckets[h].push_back(c);
        }
        // Read after sorting, which may have dropped values with repeated stamps.
        tb->length = ch.values.size();
        columnTimebase_[c] = static_cast<int>(timebases_.size());
        timebases_.push_back(std::move(tb));
    }
    // Move each time base's stamps out of its first channel (the bucket entries still compare
    // against them until all channels are placed).
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Timebase& tb = *timebases_[static_cast<std::size_t>(columnTimebase_[c])];
        Channel& ch = *channels_[c];
        // Channels that share a time base were emptied above, so only the one that created it
        // still has stamps to hand over.
        if (!ch.segments.empty() || ch.times.size() > 0) {
            tb.segments = std::move(ch.segments);
            tb.times = std::move(ch.times);
            ch.segments.clear();
            ch.times.clear();
        }
    }
}

namespace {

// The k-way merge of the time bases' sequences into rows: each distinct stamp once, in order;
// addRow(stamp) appends a row and returns its index; mark(t, r) is told that sequence t has a
// value in row r, and must advance it.
template <class AddRow, class Mark>
void mergeSequences(std::vector<Sequence>& seqs, AddRow addRow, Mark mark) {
    if (seqs.size() <= 32) {
        // Few time bases: a scan of their current stamps, kept as exact keys, beats a heap.
        const Key done{~std::uint64_t(0), ~std::uint32_t(0)};
        // Exhausted sequences hold the largest key, so they lose every comparison and the merge
        // ends when the least key is that one. At least one sequence is needed, as keys[0] is read
        // unasked.
        std::vector<Key> keys(seqs.size());
        for (std::size_t t = 0; t < seqs.size(); ++t)
            keys[t] = seqs[t].done() ? done : keyOf(seqs[t].current());
        for (;;) {
            Key least = keys[0];
            for (std::size_t t = 1; t < keys.size(); ++t)
                if (keys[t] < least) least = keys[t];
            if (least == done) break;
            const std::size_t r = addRow(rowOf(least));
            // Every sequence standing at this stamp goes into the same row: with current stamps
            // 10, 10 and 20, the row for 10 marks the first two. The key is read again after mark,
            // which is why mark must advance the sequence.
            for (std::size_t t = 0; t < keys.size(); ++t) {
                if (!(keys[t] == least)) continue;
                mark(t, r);
                keys[t] = seqs[t].done() ? done : keyOf(seqs[t].current());
            }
        }
        return;
    }
    // priority_queue puts the greatest on top, so the comparison is reversed to bring up the
    // earliest stamp.
    auto later = [&seqs](std::size_t a, std::size_t b) {
        return before(seqs[b].current(), seqs[a].current());
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t t = 0; t < seqs.size(); ++t)
        if (!seqs[t].done()) heap.push(t);
    while (!heap.empty()) {
        const SampleRow now = seqs[heap.top()].current();
        const std::size_t r = addRow(now);
        while (!heap.empty() && seqs[heap.top()].current() == now) {
            const std::size_t t = heap.top();
            // Taken off before mark advances it: the heap orders by current stamps, and changing
            // one inside it would break that order. It returns with its next stamp, if it has one.
            heap.pop();
            mark(t, r);
            if (!seqs[t].done()) heap.push(t);
        }
    }
}

}  // namespace

void SampleTable::mergeTimebases(const Progress& progress) {
    std::size_t total = 0;
    for (const auto& tb : timebases_) total += tb->length;
    std::size_t produced = 0;
    // Progress counts values, not rows, and is told about every 1048576 of them. Returning false
    // empties the table before CancelledError is thrown, so no half-merged rows remain.
    auto report = [&]() {
        if (progress && !progress(total ? double(produced) / double(total) : 1.0)) {
            clear();
            cancelled();
        }
    };
    // With a single time base every stamp is a row of its own, so neither merging nor presence
    // bits are needed.
    if (timebases_.size() == 1) {
        Timebase& tb = *timebases_[0];
        for (Sequence seq(tb.segments, tb.times); !seq.done(); seq.next()) {
            rows_.push_back(seq.current());
            if ((++produced & 0xFFFFF) == 0) report();
        }
        tb.dense = true;
        return;
    }
    if (timebases_.empty()) return;

    std::vector<Sequence> seqs;
    seqs.reserve(timebases_.size());
    for (const auto& tb : timebases_) seqs.emplace_back(tb->segments, tb->times);
    mergeSequences(
        seqs,
        [&](const SampleRow& row) {
            rows_.push_back(row);
            return rows_.size() - 1;
        },
        [&](std::size_t t, std::size_t r) {
            std::vector<std::uint64_t>& bits = timebases_[t]->bits;
            // The bits grow only as far as the last row marked; indexPresence pads them to the
            // full length. Row 130 is bit 2 of word 2.
            if (bits.size() <= (r >> 6)) bits.resize((r >> 6) + 1, 0);
            bits[r >> 6] |= std::uint64_t(1) << (r & 63);
            seqs[t].next();
            if ((++produced & 0xFFFFF) == 0) report();
        });
    indexPresence();
}

// A time base that lacks some rows marks the rows it has, with a running count per 64 rows so
// that finding a value's place is constant time.
void SampleTable::indexPresence() {
    const std::size_t words = (rows_.size() + 63) / 64;
    for (auto& tb : timebases_) {
        // A time base's stamps are distinct and each marks one row, so as many stamps as rows
        // means no row is missing and the bits can go.
        if (tb->length == rows_.size()) {
            tb->dense = true;
            std::vector<std::uint64_t>().swap(tb->bits);
            continue;
        }
        tb->bits.resize(words, 0);
        tb->bits.shrink_to_fit();
        tb->rank.resize(words);
        std::uint32_t count = 0;
        for (std::size_t w = 0; w < words; ++w) {
            // The count of values before this word, taken before its own bits are added: words
            // with 64, 10 and 5 bits set get 0, 64 and 74.
            tb->rank[w] = count;
            count += static_cast<std::uint32_t>(__builtin_popcountll(tb->bits[w]));
        }
    }
}
