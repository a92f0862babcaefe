#include "derive/derived_channel.h"

#include <omp.h>

#include <algorithm>
#include <cstring>

#include "derive/parser_setup.h"

DerivedChannel::DerivedChannel(const DerivedDefinition& definition, const std::vector<std::string>& channels,
                               bool ownSamples)
    : definition_(definition), ownSamples_(ownSamples), parser_(std::make_unique<mu::Parser>()) {
    for (const DerivedInput& input : definition_.inputs) {
        const auto at = std::find(channels.begin(), channels.end(), input.channel);
        if (at == channels.end())
            throw definition_.errorAtByte("the recording has no channel named \"" + input.channel + "\"", input.at);
        columns_.push_back(std::size_t(at - channels.begin()));
    }
    in_.assign(columns_.size(), std::vector<double>(chunkRows, 0.0));
    out_.assign(chunkRows, 0.0);
    restore({});
    try {
        for (std::size_t k = 0; k < columns_.size(); ++k) parser_->DefineVar(definition_.inputs[k].variable, in_[k].data());
    } catch (const mu::Parser::exception_type& e) {
        throw derivedErrorOf(e, definition_);
    }
    setDerivedExpression(*parser_, definition_);
}

DerivedChannel::~DerivedChannel() = default;

void DerivedChannel::restore(const Held& held) {
    held_ = held;
    held_.value.resize(columns_.size(), 0.0);
    held_.seen.resize(columns_.size(), false);
}

void DerivedChannel::evaluate(const RowBlockView& block, float* values, std::uint64_t* has) {
    std::memset(has, 0, RowBlockView::words(block.rows) * sizeof(std::uint64_t));
    std::fill(values, values + block.rows, 0.0f);  // where it has no value
    const std::size_t inputs = columns_.size();
    const std::size_t inWords = RowBlockView::words(block.capacity);
    // muParser spreads a bulk evaluation over every core with OpenMP, whose start-up and waiting
    // cost far more than these few thousand rows; the converter runs recordings side by side instead.
    omp_set_num_threads(1);
    for (std::size_t start = 0; start < block.rows; start += chunkRows) {
        const std::size_t n = std::min(chunkRows, block.rows - start);
        const std::size_t words = (n + 63) / 64;
        const std::size_t firstWord = start / 64;
        // Rows of this chunk that get a value: from `from` on (held values), or where every input
        // has one of its own.
        std::size_t from = 0;
        std::vector<std::uint64_t> own;
        if (ownSamples_) own.assign(words, ~std::uint64_t(0));
        for (std::size_t k = 0; k < inputs; ++k) {
            const std::size_t c = columns_[k];
            const std::uint64_t* bits = block.has + c * inWords + firstWord;
            const float* v = block.values + c * block.capacity + start;
            double* buffer = in_[k].data();
            double last = held_.value[k];
            bool seen = held_.seen[k];
            std::size_t firstSeen = seen ? 0 : n;
            for (std::size_t w = 0; w < words; ++w) {
                std::uint64_t word = bits[w];
                const std::size_t rowEnd = std::min(n, (w + 1) * 64);
                if (ownSamples_) own[w] &= word;
                if (word == 0) {
                    std::fill(buffer + w * 64, buffer + rowEnd, last);
                    continue;
                }
                if (!seen) {
                    seen = true;
                    firstSeen = w * 64 + std::size_t(__builtin_ctzll(word));
                }
                for (std::size_t r = w * 64; r < rowEnd; ++r, word >>= 1) {
                    if (word & 1U) last = double(v[r]);
                    buffer[r] = last;
                }
            }
            held_.value[k] = last;
            held_.seen[k] = seen;
            from = std::max(from, firstSeen);
        }
        if (ownSamples_) {
            if (n % 64 != 0) own[words - 1] &= (std::uint64_t(1) << (n % 64)) - 1;
            bool any = false;
            for (std::uint64_t w : own) any = any || w != 0;
            if (!any) continue;
            from = 0;
        } else if (from >= n) {
            continue;
        }
        try {
            parser_->Eval(out_.data(), int(n));
        } catch (const mu::Parser::exception_type& e) {
            throw derivedErrorOf(e, definition_);
        }
        float* target = values + start;
        for (std::size_t r = from; r < n; ++r) target[r] = float(out_[r]);
        std::uint64_t* outBits = has + firstWord;
        if (ownSamples_) {
            for (std::size_t w = 0; w < words; ++w) outBits[w] = own[w];
        } else {
            for (std::size_t r = from; r < n; ++r) outBits[r / 64] |= std::uint64_t(1) << (r % 64);
        }
    }
}
