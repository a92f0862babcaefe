// A derived channel as a column computed from a row source's pages. One pass over the source's
// rows makes it: the pass builds its pyramid and page statistics (an index of this one column over
// the source's rows) and keeps, per page, what each input held before the page's first row; any
// page's values are then evaluated again from that page's rows alone, as they are asked for. What
// it holds is its index and a few numbers per page, never the channel's values, so it costs the
// same on a recording held whole and on one read on demand of any length.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "derive/derived_channel.h"
#include "table/row_source.h"

class DerivedColumn : public ComputedColumn {
public:
    // What the pass has made of one page, told as soon as the page is done (for a view of the
    // column while it is being made): the times of the page's first and last values that are not
    // NaN and the smallest and largest of them (any: the page has one).
    struct PageDone {
        std::size_t page = 0;
        bool any = false;
        SampleRow first, last;
        float min = 0, max = 0;
    };

    // The column of definition over source's rows (its channels are the ones it may name), made
    // by one pass over them; progress is told the fraction done, and returning false cancels;
    // pageDone is told each page as it is done. Throws DeriveError when the definition names no
    // channel of source, CancelledError when cancelled and OrvikError when rows cannot be read.
    static std::shared_ptr<DerivedColumn> make(const RowSource& source, const DerivedDefinition& definition,
                                               bool ownSamples = false,
                                               const std::function<bool(double fraction)>& progress = {},
                                               const std::function<void(const PageDone&)>& pageDone = {});
    ~DerivedColumn() override;

    const std::string& name() const override { return channel_->name(); }
    const DerivedDefinition& definition() const { return channel_->definition(); }
    const RecordingIndex& index() const override { return *index_; }
    void computePage(std::size_t p, const RowBlockView& rows, float* values, std::uint64_t* has) const override;

    // Bytes held (the index, and what is kept per page).
    std::size_t memoryBytes() const;

private:
    DerivedColumn(const DerivedDefinition& definition, const std::vector<std::string>& channels, bool ownSamples);

    mutable std::mutex mutex_;  // the channel evaluates one page at a time
    std::unique_ptr<DerivedChannel> channel_;
    std::unique_ptr<RecordingIndex> index_;
    // Per page, each input's held value before its first row and whether it had had one:
    // [page * inputs + input].
    std::vector<double> heldValues_;
    std::vector<bool> heldSeen_;
};
