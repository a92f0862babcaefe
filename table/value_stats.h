// Statistics of a stretch of one column's values that two stretches side by side combine into
// those of both, exactly: counts, the mean and the sum of squared deviations of the finite values
// (each stretch's by two passes over its values, stretches joined by Chan's formula, so that the
// variance of a billion values agrees with a two-pass computation in double), the extremes with
// the time each is first reached, the first and last value with their times, and the steps up and
// down from one value to the next (a digital channel's rising and falling edges).
//
// NaN is no value to any statistic but its own count: it is skipped by min, max, the mean and
// deviation, first and last, and the steps (the value after it is compared with the one before
// it). An infinity is a value: it counts, it can be min or max (and makes the peak-to-peak
// infinite), first or last, and a step; the mean is then that infinity (NaN when both signs are
// there), the RMS infinite, and the standard deviation NaN. The sums of the finite values are
// kept apart from the infinities, so that these results do not depend on how stretches were cut.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/exact_time.h"
#include "table/float_range.h"

struct ValueStats {
    double mean = 0;  // of the finite values
    double m2 = 0;    // their sum of squared deviations from the mean
    std::uint64_t finite = 0, positiveInfinite = 0, negativeInfinite = 0, nan = 0;
    std::uint64_t rising = 0, falling = 0;  // steps up and down between successive values
    float min = 0, max = 0, first = 0, last = 0;  // set when count() > 0
    SampleRow minTime, maxTime, firstTime, lastTime;
    std::uint64_t reserved[2] = {0, 0};  // (a power-of-two size, as the index stores it)

    // Values that are not NaN.
    std::uint64_t count() const { return finite + positiveInfinite + negativeInfinite; }

    // The derived statistics; NaN where there is no value.
    double average() const {
        if (count() == 0) return std::numeric_limits<double>::quiet_NaN();
        if (positiveInfinite && negativeInfinite) return std::numeric_limits<double>::quiet_NaN();
        if (positiveInfinite) return std::numeric_limits<double>::infinity();
        if (negativeInfinite) return -std::numeric_limits<double>::infinity();
        return mean;
    }
    double rms() const {
        if (count() == 0) return std::numeric_limits<double>::quiet_NaN();
        if (positiveInfinite || negativeInfinite) return std::numeric_limits<double>::infinity();
        return std::sqrt(mean * mean + m2 / double(finite));
    }
    // Of the values as the whole population (divided by the count).
    double standardDeviation() const {
        if (count() == 0 || positiveInfinite || negativeInfinite) return std::numeric_limits<double>::quiet_NaN();
        return std::sqrt(std::max(0.0, m2) / double(finite));
    }
    double peakToPeak() const {
        return count() == 0 ? std::numeric_limits<double>::quiet_NaN() : double(max) - double(min);
    }

    // Takes the statistics of a stretch that follows this one.
    void append(const ValueStats& later);
};
static_assert(sizeof(ValueStats) == 128, "the index stores these in power-of-two slots");

// Builds the statistics of one column value by value, in row order. Finite values are held in
// groups of up to groupValues for the two passes; memory stays that of one group.
class StatsBuilder {
public:
    static constexpr std::size_t groupValues = 8192;

    void add(float v, const SampleRow& time) {
        closeFullGroup();
        // NaN and the infinities are the values whose difference from themselves is not zero.
        const bool finite = v - v == 0;
        if (!finite && v != v) {
            ++part_.nan;
            return;
        }
        if (part_.count() == 0) {
            part_.first = part_.min = part_.max = v;
            part_.firstTime = part_.minTime = part_.maxTime = time;
        } else {
            part_.rising += v > part_.last;
            part_.falling += v < part_.last;
            if (v < part_.min) {
                part_.min = v;
                part_.minTime = time;
            } else if (v > part_.max) {
                part_.max = v;
                part_.maxTime = time;
            }
        }
        part_.last = v;
        part_.lastTime = time;
        if (finite) {
            ++part_.finite;
            if (values_.empty()) values_.reserve(groupValues);
            values_.push_back(v);
        } else if (v > 0) {
            ++part_.positiveInfinite;
        } else {
            ++part_.negativeInfinite;
        }
    }
    // add for n values in a row, with their times: the same statistics, runs of finite values
    // taken several at a time. known, where given, is floatRange of the n values.
    void addRun(const float* values, const SampleRow* times, std::size_t n,
                const FloatRange* known = nullptr);
    // Everything added since the last take, and a fresh start.
    ValueStats take() {
        flush();
        ValueStats done = total_;
        total_ = ValueStats();
        return done;
    }
    // take, its result pushed onto out (a vector of ValueStats). Where that result is one group
    // of finite values, its mean and m2 are made later by settle(out), up to eight groups side by
    // side: the same bits, each group's passes in its own order, in a fraction of the time the
    // chain of additions of one group takes alone.
    template <class Out>
    void takeInto(Out& out) {
        if (total_.count() > 0 || total_.nan > 0 || values_.empty()) {
            out.push_back(take());
            return;
        }
        out.push_back(part_);
        open_.push_back({std::size_t(out.size() - 1), std::move(values_)});
        values_ = std::move(spare_.back());
        spare_.pop_back();
        part_ = ValueStats();
        if (open_.size() == lanes) settle(out);
    }
    // Makes the mean and m2 of the results takeInto left open.
    template <class Out>
    void settle(Out& out) {
        if (open_.empty()) return;
        const float* values[lanes];
        std::size_t sizes[lanes];
        double mean[lanes], m2[lanes];
        for (std::size_t j = 0; j < open_.size(); ++j) {
            values[j] = open_[j].values.data();
            sizes[j] = open_[j].values.size();
        }
        groupMoments(open_.size(), values, sizes, mean, m2);
        for (std::size_t j = 0; j < open_.size(); ++j) {
            out[open_[j].at].mean = mean[j];
            out[open_[j].at].m2 = m2[j];
            open_[j].values.clear();
            spare_.push_back(std::move(open_[j].values));
        }
        open_.clear();
    }

    // The mean and the sum of squared deviations from it of each of k groups of finite values
    // (1 <= k <= lanes): two passes over each, the second with the first-order correction for
    // what rounding left in the mean.
    static constexpr std::size_t lanes = 8;
    static void groupMoments(std::size_t k, const float* const values[], const std::size_t sizes[],
                             double mean[], double m2[]);

private:
    struct Open {
        std::size_t at;  // the result's place in out
        std::vector<float> values;
    };
    void flush();
    // A group is flushed when the value after its last arrives (or at take), so that takeInto
    // finds the last group of a page still open.
    void closeFullGroup() {
        if (values_.size() == groupValues) flush();
    }
    // addRun for at most the values that fill the group, every one finite; range is theirs.
    void addFinite(const float* values, const SampleRow* times, std::size_t n, const FloatRange& range);

    ValueStats part_;            // since the last flush; its mean and m2 made by flush
    std::vector<float> values_;  // its finite values
    ValueStats total_;
    std::vector<Open> open_;  // takeInto's results to settle
    std::vector<std::vector<float>> spare_ = std::vector<std::vector<float>>(lanes);  // their buffers, reused
};
