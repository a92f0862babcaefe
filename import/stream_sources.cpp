#include "import/stream_sources.h"

#include <algorithm>
#include <exception>

namespace recording_read {

namespace {

// Counts the values handed over.
class CountingSink : public ValueSink {
public:
    std::uint64_t count = 0;
    void value(const std::string&, const SampleRow&, float) override { ++count; }
    void floatBlock(const std::string&, const SampleRow&, double, const float*, std::int32_t n) override {
        count += std::uint64_t(std::max(n, 0));
    }
    void intBlock(const std::string&, const SampleRow&, double, std::int32_t, const std::int32_t*,
                  std::int32_t n) override {
        count += std::uint64_t(std::max(n, 0));
    }
};

}  // namespace

const ContextMarks::Marks& ContextMarks::of(const DatasetSource& source) {
    const auto found = marks_.find(&source);
    if (found != marks_.end()) return found->second;
    Marks marks;
    RecordCursor cursor(source.dataset, source.fileSpace, source.extent, source.records, source.memType,
                        std::max<std::size_t>(1, (std::size_t(1) << 20) / source.recordSize), 0);
    std::vector<unsigned char> buffer(cursor.perRead() * source.recordSize, 0);
    CountingSink counted;
    std::uint64_t record = 0;
    for (std::size_t n; (n = cursor.next(buffer.data())) > 0;) {
        // Record by record, so that each value's record is known.
        for (std::size_t k = 0; k < n; ++k, ++record) {
            const std::uint64_t before = counted.count;
            decodeRecords(source, buffer.data() + k * source.recordSize, 1, counted, [](const SampleRow&) {});
            if (counted.count > before && before % every == 0) marks.records.push_back(record);
        }
        if (source.converted) std::fill(buffer.begin(), buffer.end(), 0);
    }
    marks.values = counted.count;
    return marks_.emplace(&source, std::move(marks)).first->second;
}

SourceChannel::SourceChannel(Walker& walker, std::vector<const DatasetSource*> sources, bool stamps,
                             std::vector<SignatureMatch*> matches, std::uint64_t skip, std::uint64_t wanted,
                             ContextMarks* marks)
    : walker_(walker), sources_(std::move(sources)), stamps_(stamps), matches_(std::move(matches)) {
    std::uint64_t markValue = 0;  // a context dataset's value that its first record read gives
    while (skip > 0 && source_ < sources_.size()) {
        const DatasetSource& s = *sources_[source_];
        if (s.context) {
            if (!marks || s.extent.size() != 1) break;
            const ContextMarks::Marks& m = marks->of(s);
            if (skip >= m.values) {
                skip -= m.values;
                ++source_;
                continue;
            }
            firstRecord_ = m.records[skip / ContextMarks::every];
            markValue = skip - skip % ContextMarks::every;
            skip %= ContextMarks::every;
            break;
        }
        const std::uint64_t perRecord = std::uint64_t(std::max<std::int32_t>(s.count, 0));
        const std::uint64_t held = perRecord * s.records;
        if (skip >= held) {
            skip -= held;
            ++source_;
            continue;
        }
        firstRecord_ = skip / perRecord;
        skip -= firstRecord_ * perRecord;
        break;
    }
    skip_ = skip;
    // A short read from a place: the first read takes the records that hold the values wanted
    // (and one more, for a start within a record), so that it costs what it reads.
    if (wanted == 0 || source_ >= sources_.size()) return;
    const DatasetSource& s = *sources_[source_];
    const std::uint64_t perRecord = std::uint64_t(std::max<std::int32_t>(s.count, 0));
    if (!s.context && perRecord > 0) {
        firstRead_ = (skip_ + wanted) / perRecord + 2;
    } else if (s.context && marks && s.extent.size() == 1) {
        // A context column has a value in few of the rows (a cold-junction reading per record of
        // samples): the records up to the second mark past the place, and as many at a time after
        // them when the rows need more.
        const ContextMarks::Marks& m = marks->of(s);
        const std::uint64_t wantedValues = std::min<std::uint64_t>(wanted, ContextMarks::every);
        const std::uint64_t next = (markValue + skip_ + wantedValues) / ContextMarks::every + 1;
        firstRead_ = (next < m.records.size() ? m.records[next] : s.records) - firstRecord_ + 1;
    }
}

std::size_t SourceChannel::recordsPerRead(const DatasetSource& s) {
    // A few records at a time: every column reads at once. The first read from a place may be
    // shorter; the reads after it are in full.
    std::size_t perRead = std::max<std::size_t>(1, readBytes / s.recordSize);
    if (firstRead_ > 0) perRead = std::size_t(std::min<std::uint64_t>(perRead, firstRead_));
    firstRead_ = 0;
    return perRead;
}

bool SourceChannel::readRaw(const DatasetSource& s, ChannelStretch& stretch) {
    if (rawRecord_ == notStarted) {
        rawRecord_ = firstRecord_;
        firstRecord_ = 0;
    }
    if (rawRecord_ >= s.records) {
        rawRecord_ = notStarted;
        return false;
    }
    const std::size_t n = std::size_t(std::min<std::uint64_t>(recordsPerRead(s), s.records - rawRecord_));
    const std::size_t perRecord = std::size_t(s.count);
    rawTurn_ ^= 1;
    std::unique_ptr<float[]>& values = rawValues_[rawTurn_];
    if (rawRoom_[rawTurn_] < n * perRecord) {
        values.reset(new float[n * perRecord]);
        rawRoom_[rawTurn_] = n * perRecord;
    }
    heads_.resize(n * recordHeadBytes);
    readRawRecords(s, rawRecord_, n, recordHeadBytes, heads_.data(),
                   reinterpret_cast<unsigned char*>(values.get()));
    rawRecord_ += n;
    times_.clear();
    StretchSink sink(times_, values_, stamps_, matches_);
    for (std::size_t k = 0; k < n; ++k)
        sink.placedBlock(s.column, recordTime(heads_.data() + k * recordHeadBytes), s.rate, s.count);
    sink.handOver();
    const std::size_t drop = std::size_t(std::min<std::uint64_t>(skip_, n * perRecord));
    skip_ -= drop;
    // Every value left out: the buffer is free for the next read, the one before stays as it is.
    if (drop == n * perRecord) rawTurn_ ^= 1;
    if (stamps_) times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
    stretch = {stamps_ ? times_.data() : nullptr, values.get() + drop, n * perRecord - drop};
    return true;
}

bool SourceChannel::nextAnywhere() const {
    // (A first read from a place, which may leave every value out, stays on the reading thread.)
    if (cursor_ || skip_ > 0 || source_ >= sources_.size() || sources_[source_]->rawFile < 0) return false;
    return (rawRecord_ == notStarted ? firstRecord_ : rawRecord_) < sources_[source_]->records;
}

bool SourceChannel::next(ChannelStretch& stretch) {
    // The stretch handed out before stays where it is until the next call.
    times_.swap(earlierTimes_);
    values_.swap(earlierValues_);
    times_.clear();
    values_.clear();
    StretchSink sink(times_, values_, stamps_, matches_);
    while (values_.empty()) {
        if (!cursor_ && source_ < sources_.size() && sources_[source_]->rawFile >= 0) {
            const DatasetSource& s = *sources_[source_];
            bool got = false;
            try {
                got = readRaw(s, stretch);
            } catch (...) {
                walker_.failAt(s.path, std::current_exception());  // this may be any thread
            }
            if (!got) {
                ++source_;
                continue;
            }
            if (stretch.count > 0) return true;
            continue;  // every value read was left out
        }
        if (!cursor_) {
            if (source_ >= sources_.size()) return false;
            const DatasetSource& s = *sources_[source_];
            cursor_ = std::make_unique<RecordCursor>(s.dataset, s.fileSpace, s.extent, s.records, s.memType,
                                                     recordsPerRead(s), firstRecord_);
            // Records before the wanted one that the cursor starts with are left out too.
            skip_ +=
                (firstRecord_ - cursor_->firstRecord()) * std::uint64_t(std::max<std::int32_t>(s.count, 0));
            firstRecord_ = 0;
            buffer_.assign(cursor_->perRead() * s.recordSize, 0);
        }
        const DatasetSource& s = *sources_[source_];
        try {
            const std::size_t n = cursor_->next(buffer_.data());
            if (n == 0) {
                cursor_.reset();
                ++source_;
                continue;
            }
            decodeRecords(s, buffer_.data(), n, sink, [](const SampleRow&) {});
            sink.handOver();
            if (s.converted) std::fill(buffer_.begin(), buffer_.end(), 0);
            if (skip_ > 0) {
                const std::size_t drop =
                    static_cast<std::size_t>(std::min<std::uint64_t>(skip_, values_.size()));
                values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(drop));
                if (stamps_) times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
                skip_ -= drop;
            }
        } catch (...) {
            walker_.enter(s.path);
            walker_.fail(std::current_exception());
        }
    }
    stretch = {stamps_ ? times_.data() : nullptr, values_.data(), values_.size()};
    return true;
}

}  // namespace recording_read
