/*
 * Appends derived channels' columns to blocks of merged rows. The constructor fixes the column
 * order; extend() then copies each block into one reused buffer and has the channels write their
 * columns behind the block's own. The channels carry state from one block to the next, so blocks
 * must come in row order.
 */
#include "derive/derived_columns.h"

#include <algorithm>
#include <cstring>

DerivedColumns::DerivedColumns(const std::vector<DerivedDefinition>& definitions,
                               const std::vector<std::string>& channels, bool ownSamples)
    : columns_(channels), channels_(channels.size()) {
    for (const DerivedDefinition& d : definitions) {
        // columns_ grows in this loop, so the search covers the channels and the earlier
        // definitions alike.
        if (std::find(columns_.begin(), columns_.end(), d.name) != columns_.end())
            throw d.errorAtByte("a column named \"" + d.name + "\" is already there", 0);
        derived_.push_back(std::make_unique<DerivedChannel>(d, channels, ownSamples));
        columns_.push_back(d.name);
    }
}

DerivedColumns::~DerivedColumns() = default;

RowBlockView DerivedColumns::extend(const RowBlockView& block) {
    // With nothing to add, the caller's own block goes back uncopied.
    if (derived_.empty()) return block;
    const std::size_t capacity = block.capacity;
    const std::size_t all = columns_.size();
    const std::size_t words = RowBlockView::words(capacity);
    const std::size_t bytes = RowBlockView::bytes(capacity, all);
    // The buffer grows but never shrinks, so it may still hold an earlier block's bits and values.
    if (buffer_.size() < bytes) buffer_.assign(bytes, 0);
    unsigned char* base = buffer_.data();
    auto* times = reinterpret_cast<SampleRow*>(base);
    auto* has = reinterpret_cast<std::uint64_t*>(base + RowBlockView::hasOffset(capacity));
    auto* values = reinterpret_cast<float*>(base + RowBlockView::valuesOffset(capacity, all));
    std::memcpy(times, block.times, block.rows * sizeof(SampleRow));
    std::memcpy(has, block.has, channels_ * words * sizeof(std::uint64_t));
    // Only the values present: a channel's cells without a value are never read, and in a table
    // whose channels seldom share a stamp they are most of them.
    const std::size_t usedWords = RowBlockView::words(block.rows);
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::uint64_t* bits = block.has + c * words;
        const float* from = block.values + c * capacity;
        float* to = values + c * capacity;
        for (std::size_t w = 0; w < usedWords; ++w) {
            const std::uint64_t word = bits[w];
            if (word == ~std::uint64_t(0)) {
                std::memcpy(to + w * 64, from + w * 64, 64 * sizeof(float));
            } else {
                // rest &= rest - 1 drops the lowest set bit: binary 10100 yields rows 2 and 4 of
                // the word, then ends.
                for (std::uint64_t rest = word; rest != 0; rest &= rest - 1) {
                    const std::size_t r = w * 64 + std::size_t(__builtin_ctzll(rest));
                    to[r] = from[r];
                }
            }
        }
    }
    for (std::size_t d = 0; d < derived_.size(); ++d) {
        std::uint64_t* h = has + (channels_ + d) * words;
        // Cleared first, or bits left from an earlier block would mark rows that have no value.
        std::memset(h, 0, words * sizeof(std::uint64_t));
        derived_[d]->evaluate(block, values + (channels_ + d) * capacity, h);
    }
    return RowBlockView::at(base, block.rows, all, capacity);
}
