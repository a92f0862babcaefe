// A derived channel bound to a recording's columns and evaluated by muParser in bulk over blocks
// of merged rows, in row order. It has a value at the union of its inputs' stamps (the rows where
// any of them has a sample), each input holding its last value (across blocks too), and none until
// every input has had one; with ownSamples only rows where every input has a sample of its own get
// one. Rows where no input has a sample stay empty, as they are for a channel. The viewer's pages
// and the converter's blocks both come through evaluate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "derive/derived_expression.h"
#include "table/stream_merge.h"

namespace mu {
class Parser;
}

class DerivedChannel {
public:
    // What the inputs held after the rows evaluated so far: the place to go on from.
    struct Held {
        std::vector<double> value;
        std::vector<bool> seen;
    };

    // Binds definition to the columns of channels (in column order). Throws DeriveError when it
    // names a channel that is not among them.
    DerivedChannel(const DerivedDefinition& definition, const std::vector<std::string>& channels,
                   bool ownSamples = false);
    ~DerivedChannel();
    DerivedChannel(const DerivedChannel&) = delete;
    DerivedChannel& operator=(const DerivedChannel&) = delete;

    const std::string& name() const { return definition_.name; }
    const DerivedDefinition& definition() const { return definition_; }
    // The columns it reads, one per input.
    const std::vector<std::size_t>& inputColumns() const { return columns_; }
    bool ownSamples() const { return ownSamples_; }

    // Evaluates the rows of block that follow those evaluated before: values[r] and bit r of has
    // (words of 64 rows, cleared here first) for each of its rows.
    void evaluate(const RowBlockView& block, float* values, std::uint64_t* has);

    const Held& held() const { return held_; }
    // Goes on from another place (held() as it was there); Held{} starts before the first row.
    void restore(const Held& held);

private:
    static constexpr std::size_t chunkRows = 4096;  // rows per muParser bulk evaluation

    DerivedDefinition definition_;
    std::vector<std::size_t> columns_;
    bool ownSamples_;
    Held held_;
    std::vector<std::vector<double>> in_;  // per input, chunkRows values
    std::vector<double> out_;
    std::unique_ptr<mu::Parser> parser_;
};
