// The columns of a recording as streams for the merge: a column read from its datasets a few
// records at a time, a column held whole and sorted, and a count of what the merge has taken.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "import/column_check.h"
#include "import/record_decoding.h"
#include "import/recording_walk.h"
#include "table/stream_merge.h"

namespace recording_read {

// Where the values of context datasets lie. A context record gives one value or none, so the
// record that gives a dataset's n-th value is only found by reading the records before it: each
// dataset is read once, the first time a read from a place needs it, and the record of every
// every-th value is kept (8 bytes per thousand values), so that a later read from a place starts
// fewer than every values early.
class ContextMarks {
public:
    static constexpr std::uint64_t every = 1024;
    struct Marks {
        std::vector<std::uint64_t> records;  // [k]: the record that gives value k * every
        std::uint64_t values = 0;            // values in the dataset
    };
    // The marks of source, a context dataset of one dimension; read now when they were not.
    const Marks& of(const DatasetSource& source);

private:
    std::map<const DatasetSource*, Marks> marks_;
};

// A column whose stamps come in order, read from its datasets as the merge asks for them.
class SourceChannel : public ChannelStream {
public:
    // stamps false: the column follows another and hands out values alone; matches check its
    // records against the other's.
    // skip: values to leave out at the start, as a read from that place in the column. A sample
    // dataset's records all hold the same number of values, so the datasets and records before
    // it are not read; a context dataset's are read and left out, or with marks only those after
    // the nearest mark before the place.
    // wanted: values the reader wants after those (0: all); the first read takes no more records
    // than hold them, so that a short read from a place costs what it reads.
    SourceChannel(Walker& walker, std::vector<const DatasetSource*> sources, bool stamps = true,
                  std::vector<SignatureMatch*> matches = {}, std::uint64_t skip = 0, std::uint64_t wanted = 0,
                  ContextMarks* marks = nullptr);

    bool next(ChannelStretch& stretch) override;
    // Stretches alternate between two buffers.
    bool keepsTwo() const override { return true; }
    // A source read as the file's bytes is read by a call on any thread, until its last records.
    bool nextAnywhere() const override;

private:
    static constexpr std::size_t readBytes = std::size_t(256) << 10;

    Walker& walker_;
    std::vector<const DatasetSource*> sources_;
    bool stamps_;
    std::vector<SignatureMatch*> matches_;
    std::size_t source_ = 0;
    std::uint64_t firstRecord_ = 0;  // where the first cursor starts
    std::uint64_t skip_ = 0;         // values still to leave out
    std::uint64_t firstRead_ = 0;    // records the first cursor reads at a time (0: as many as fit)
    // Records to read at once from s (taking up firstRead_).
    std::size_t recordsPerRead(const DatasetSource& s);
    // Reads the next records of a source whose records are read as the file's bytes into the
    // stretch; false at the source's end.
    bool readRaw(const DatasetSource& s, ChannelStretch& stretch);

    std::unique_ptr<RecordCursor> cursor_;
    std::vector<unsigned char> buffer_;
    // The stretch handed out last and the one before it.
    std::vector<SampleRow> times_, earlierTimes_;
    std::vector<float> values_, earlierValues_;
    // A source read as the file's bytes: the next record, the records' heads, and two buffers of
    // values taken in turn, each as large as it has had to be.
    static constexpr std::uint64_t notStarted = ~std::uint64_t(0);
    std::uint64_t rawRecord_ = notStarted;
    std::vector<unsigned char> heads_;
    std::unique_ptr<float[]> rawValues_[2];
    std::size_t rawRoom_[2] = {0, 0};
    int rawTurn_ = 0;
};

// A column held whole in time order (its stamps came out of order).
struct SortedColumn {
    std::vector<SampleRow> times;
    std::vector<float> values;
};

// A sorted column from a place on.
class SortedSlice : public ChannelStream {
public:
    SortedSlice(std::shared_ptr<const SortedColumn> column, std::uint64_t skip)
        : column_(std::move(column)), at_(std::min<std::uint64_t>(skip, column_->values.size())) {}
    bool next(ChannelStretch& stretch) override {
        const std::size_t n = column_->values.size();
        if (at_ >= n) return false;
        stretch = {column_->times.data() + at_, column_->values.data() + at_, n - at_};
        at_ = n;
        return true;
    }
    bool keepsTwo() const override { return true; }  // the column is held whole

private:
    std::shared_ptr<const SortedColumn> column_;
    std::size_t at_;
};

// Counts what the merge has taken of a column.
class CountedChannel : public ChannelStream {
public:
    explicit CountedChannel(std::unique_ptr<ChannelStream> inner) : inner_(std::move(inner)) {}
    bool next(ChannelStretch& stretch) override {
        if (!inner_->next(stretch)) return false;
        done_ += stretch.count;
        return true;
    }
    bool keepsTwo() const override { return inner_->keepsTwo(); }
    bool nextAnywhere() const override { return inner_->nextAnywhere(); }
    // Values handed out so far (read it between the merge's calls).
    std::uint64_t done() const { return done_; }

private:
    std::unique_ptr<ChannelStream> inner_;
    std::uint64_t done_ = 0;
};

}  // namespace recording_read
