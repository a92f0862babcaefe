// A recording's columns with derived channels after them: each block of merged rows given in row
// order comes back with the derived channels' columns appended, the block's own columns as they
// were.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "derive/derived_channel.h"
#include "table/stream_merge.h"

class DerivedColumns {
public:
    // Throws DeriveError when a definition names no channel of channels, or its name is taken by
    // a channel or an earlier definition.
    DerivedColumns(const std::vector<DerivedDefinition>& definitions, const std::vector<std::string>& channels,
                   bool ownSamples = false);
    ~DerivedColumns();

    // The recording's channels, then the derived ones.
    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t derivedCount() const { return derived_.size(); }
    DerivedChannel& derived(std::size_t i) { return *derived_[i]; }

    // block (the rows after those given before) with the derived columns after its own; valid
    // until the next call.
    RowBlockView extend(const RowBlockView& block);

private:
    std::vector<std::string> columns_;
    std::size_t channels_;
    std::vector<std::unique_ptr<DerivedChannel>> derived_;
    std::vector<unsigned char> buffer_;  // the extended block, in RowBlockView's flat layout
};
