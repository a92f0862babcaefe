/*
 * Runs a derived channel once over a whole row source to index it, then works out single pages
 * again on request. make() walks the pages in order and copies the inputs' held state before
 * evaluating each one. computePage() puts such a copy back, so a page asked for out of order
 * starts from the state it had in the pass. Both drive the same stateful channel, make() before
 * the column is handed out and computePage() under the mutex.
 */
#include "derive/derived_column.h"

#include <algorithm>

#include "common/orvik_error.h"

DerivedColumn::DerivedColumn(const DerivedDefinition& definition, const std::vector<std::string>& channels,
                             bool ownSamples)
    : channel_(std::make_unique<DerivedChannel>(definition, channels, ownSamples)),
      index_(std::make_unique<RecordingIndex>(std::vector<std::string>{definition.name})) {}

DerivedColumn::~DerivedColumn() = default;

std::shared_ptr<DerivedColumn> DerivedColumn::make(const RowSource& source, const DerivedDefinition& definition,
                                                   bool ownSamples, const std::function<bool(double)>& progress,
                                                   const std::function<void(const PageDone&)>& pageDone) {
    // Plain new, since std::make_shared cannot reach the private constructor.
    std::shared_ptr<DerivedColumn> column(new DerivedColumn(definition, source.channelNames(), ownSamples));
    DerivedChannel& channel = *column->channel_;
    const std::size_t inputs = channel.inputColumns().size();
    const std::size_t pages = source.pageCount();
    column->heldValues_.reserve(pages * inputs);
    column->heldSeen_.reserve(pages * inputs);
    std::vector<float> values;
    std::vector<std::uint64_t> has;
    std::size_t page = 0;
    source.forEachBlock(
        [&](const RowBlockView& block) {
            // forEachBlock hands over one page at a time, in order.
            const DerivedChannel::Held& held = channel.held();
            // Copied before evaluate(), which moves the held state on past this page's rows.
            column->heldValues_.insert(column->heldValues_.end(), held.value.begin(), held.value.end());
            column->heldSeen_.insert(column->heldSeen_.end(), held.seen.begin(), held.seen.end());
            values.assign(block.capacity, 0.0f);
            has.assign(RowBlockView::words(block.capacity), 0);
            channel.evaluate(block, values.data(), has.data());
            column->index_->add(RowBlockView{block.rows, 1, block.capacity, block.times, has.data(), values.data()});
            if (pageDone) {
                PageDone done;
                done.page = page;
                for (std::size_t r = 0; r < block.rows; ++r) {
                    // One bit per row: row 70 is bit 6 of word 1.
                    if (!((has[r >> 6] >> (r & 63)) & 1U)) continue;
                    const float v = values[r];
                    // NaN is the one value unequal to itself; let in as the first value, it would
                    // stick as min and max.
                    if (v != v) continue;
                    if (!done.any) {
                        done.first = block.times[r];
                        done.min = done.max = v;
                        done.any = true;
                    }
                    done.last = block.times[r];
                    done.min = std::min(done.min, v);
                    done.max = std::max(done.max, v);
                }
                pageDone(done);
            }
            ++page;
        },
        progress);
    if (page != pages) throw OrvikError("the recording gave fewer rows than when it was opened");
    column->index_->finish();
    return column;
}

void DerivedColumn::computePage(std::size_t p, const RowBlockView& rows, float* values, std::uint64_t* has) const {
    // Held across restore() and evaluate() together: another thread's restore() in between would
    // swap the held state under this page.
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t inputs = channel_->inputColumns().size();
    DerivedChannel::Held held;
    // p must be a page of the pass. With 2 inputs, page 3 takes entries 6 and 7.
    held.value.assign(heldValues_.begin() + std::ptrdiff_t(p * inputs),
                      heldValues_.begin() + std::ptrdiff_t((p + 1) * inputs));
    held.seen.assign(heldSeen_.begin() + std::ptrdiff_t(p * inputs), heldSeen_.begin() + std::ptrdiff_t((p + 1) * inputs));
    channel_->restore(held);
    channel_->evaluate(rows, values, has);
}

// Counts capacity rather than size, and the seen flags at eight to a byte.
std::size_t DerivedColumn::memoryBytes() const {
    return index_->memoryBytes() + heldValues_.capacity() * sizeof(double) + heldSeen_.capacity() / 8;
}
