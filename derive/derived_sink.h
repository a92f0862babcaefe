// A table sink that hands its rows on to another with derived channels' columns after the
// recording's own: how the converter writes --derive columns in any format.
#pragma once

#include <memory>
#include <vector>

#include "derive/derived_columns.h"
#include "export/table_sink.h"

class DerivedSink : public TableSink {
public:
    DerivedSink(TableSink& next, std::vector<DerivedDefinition> definitions, bool ownSamples)
        : next_(next), definitions_(std::move(definitions)), ownSamples_(ownSamples) {}
    // Throws DeriveError when a definition does not fit the columns.
    void start(const std::vector<std::string>& columns) override {
        columns_ = std::make_unique<DerivedColumns>(definitions_, columns, ownSamples_);
        next_.start(columns_->columns());
    }
    void write(const RowBlockView& rows) override { next_.write(columns_->extend(rows)); }
    void finish() override { next_.finish(); }

private:
    TableSink& next_;
    std::vector<DerivedDefinition> definitions_;
    bool ownSamples_;
    std::unique_ptr<DerivedColumns> columns_;
};
