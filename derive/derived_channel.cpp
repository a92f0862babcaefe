/*
 * Computes a channel from others by gathering the rows that get a value into dense buffers,
 * evaluating them in one muParser call and scattering the results back. The constructor turns
 * input names into column numbers and ties the parser's variables to the gather buffers. evaluate
 * takes a block chunk by chunk and carries each input's last value in held_ across chunks and
 * calls, so blocks must come in row order unless restore sets another place.
 */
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
        // The parser keeps these addresses, so the buffers in in_ must not be reallocated while it
        // lives.
        for (std::size_t k = 0; k < columns_.size(); ++k) parser_->DefineVar(definition_.inputs[k].variable, in_[k].data());
    } catch (const mu::Parser::exception_type& e) {
        throw derivedErrorOf(e, definition_);
    }
    setDerivedExpression(*parser_, definition_);
}

DerivedChannel::~DerivedChannel() = default;

void DerivedChannel::restore(const Held& held) {
    held_ = held;
    // evaluate indexes both vectors by input, so even an empty Held has to be brought to full
    // size.
    held_.value.resize(columns_.size(), 0.0);
    held_.seen.resize(columns_.size(), false);
}

void DerivedChannel::evaluate(const RowBlockView& block, float* values, std::uint64_t* has) {
    std::memset(has, 0, RowBlockView::words(block.rows) * sizeof(std::uint64_t));
    std::fill(values, values + block.rows, 0.0f);  // where it has no value
    const std::size_t inputs = columns_.size();
    // Columns lie capacity rows apart, not rows apart, so a partly filled block needs the same
    // stride.
    const std::size_t inWords = RowBlockView::words(block.capacity);
    // muParser spreads a bulk evaluation over every core with OpenMP, whose start-up and waiting
    // cost far more than these few thousand rows; the converter runs recordings side by side instead.
    omp_set_num_threads(1);
    for (std::size_t start = 0; start < block.rows; start += chunkRows) {
        const std::size_t n = std::min(chunkRows, block.rows - start);
        const std::size_t words = (n + 63) / 64;
        // chunkRows is a multiple of 64, so a chunk begins on a whole word: row 4096 is bit 0 of
        // word 64.
        const std::size_t firstWord = start / 64;
        // The rows of this chunk that get a value: where any input has a sample of its own (every
        // input, with ownSamples), once every input has had one.
        std::uint64_t* mask = has + firstWord;
        std::size_t from = 0;
        for (std::size_t w = 0; w < words; ++w) mask[w] = ownSamples_ ? ~std::uint64_t(0) : 0;
        for (std::size_t k = 0; k < inputs; ++k) {
            const std::uint64_t* bits = block.has + columns_[k] * inWords + firstWord;
            // An input with no sample so far stays at n, which clears the whole chunk; the latest
            // first sample among the inputs decides from.
            std::size_t firstSeen = held_.seen[k] ? 0 : n;
            for (std::size_t w = 0; w < words; ++w) {
                mask[w] = ownSamples_ ? mask[w] & bits[w] : mask[w] | bits[w];
                if (firstSeen == n && bits[w] != 0) firstSeen = w * 64 + std::size_t(__builtin_ctzll(bits[w]));
            }
            from = std::max(from, firstSeen);
        }
        // Drops the bits past the last row: with n = 100 the second word keeps its low 36.
        if (n % 64 != 0) mask[words - 1] &= (std::uint64_t(1) << (n % 64)) - 1;
        // With from = 70, word 0 is cleared and word 1 loses its low 6 bits.
        for (std::size_t w = 0; w < words && w * 64 < from; ++w)
            mask[w] &= from >= (w + 1) * 64 ? 0 : ~std::uint64_t(0) << (from - w * 64);

        // Each input's value in those rows, held from its last sample, gathered densely.
        std::size_t count = 0;
        for (std::size_t k = 0; k < inputs; ++k) {
            const std::uint64_t* bits = block.has + columns_[k] * inWords + firstWord;
            const float* v = block.values + columns_[k] * block.capacity + start;
            double* buffer = in_[k].data();
            double last = held_.value[k];
            std::size_t j = 0;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint64_t own = bits[w];
                // Samples in rows without a result are visited too, since they still change the
                // value held for later rows. Taking the row's own sample before storing lets it
                // count in that very row.
                for (std::uint64_t rows = own | mask[w]; rows != 0; rows &= rows - 1) {
                    const unsigned bit = unsigned(__builtin_ctzll(rows));
                    if ((own >> bit) & 1U) last = double(v[w * 64 + bit]);
                    if ((mask[w] >> bit) & 1U) buffer[j++] = last;
                }
                if (own != 0) held_.seen[k] = true;
            }
            // Saved before the skip below, so a chunk without results still passes its samples on.
            held_.value[k] = last;
            count = j;
        }
        if (count == 0) continue;
        try {
            parser_->Eval(out_.data(), int(count));
        } catch (const mu::Parser::exception_type& e) {
            throw derivedErrorOf(e, definition_);
        }
        float* target = values + start;
        // Walks the mask in the order of gathering: with rows 3 and 70 set, they receive out_[0]
        // and out_[1].
        std::size_t j = 0;
        for (std::size_t w = 0; w < words; ++w)
            for (std::uint64_t rows = mask[w]; rows != 0; rows &= rows - 1)
                target[w * 64 + std::size_t(__builtin_ctzll(rows))] = float(out_[j++]);
    }
}
