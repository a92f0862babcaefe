#include "import/stream_sources.h"

#include <algorithm>
#include <exception>

namespace recording_read {

SourceChannel::SourceChannel(Walker& walker, std::vector<const DatasetSource*> sources, bool stamps,
                             std::vector<SignatureMatch*> matches, std::uint64_t skip)
    : walker_(walker), sources_(std::move(sources)), stamps_(stamps), matches_(std::move(matches)) {
    while (skip > 0 && source_ < sources_.size()) {
        const DatasetSource& s = *sources_[source_];
        if (s.context) break;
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
}

bool SourceChannel::next(ChannelStretch& stretch) {
    times_.clear();
    values_.clear();
    StretchSink sink(times_, values_, stamps_, matches_);
    while (values_.empty()) {
        if (!cursor_) {
            if (source_ >= sources_.size()) return false;
            const DatasetSource& s = *sources_[source_];
            // A few records at a time: every column has a cursor open at once.
            const std::size_t perRead = std::max<std::size_t>(1, readBytes / s.recordSize);
            cursor_ = std::make_unique<RecordCursor>(s.dataset, s.fileSpace, s.extent, s.records, s.memType,
                                                     perRead, firstRecord_);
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
