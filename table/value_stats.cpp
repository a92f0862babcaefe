#include "table/value_stats.h"

#include <algorithm>

#include "table/float_range.h"

void ValueStats::append(const ValueStats& later) {
    if (later.count() == 0) {
        nan += later.nan;
        return;
    }
    if (count() == 0) {
        const std::uint64_t nans = nan;
        *this = later;
        nan += nans;
        return;
    }
    if (later.first > last)
        ++rising;
    else if (later.first < last)
        ++falling;
    rising += later.rising;
    falling += later.falling;
    // Ties keep the earlier time.
    if (later.min < min) {
        min = later.min;
        minTime = later.minTime;
    }
    if (later.max > max) {
        max = later.max;
        maxTime = later.maxTime;
    }
    last = later.last;
    lastTime = later.lastTime;
    if (later.finite > 0) {
        if (finite == 0) {
            mean = later.mean;
            m2 = later.m2;
        } else {
            const double n = double(finite) + double(later.finite);
            const double delta = later.mean - mean;
            const double share = double(later.finite) / n;
            mean += delta * share;
            m2 += later.m2 + delta * delta * double(finite) * share;
        }
    }
    finite += later.finite;
    positiveInfinite += later.positiveInfinite;
    negativeInfinite += later.negativeInfinite;
    nan += later.nan;
}

void StatsBuilder::addRun(const float* values, const SampleRow* times, std::size_t n) {
    while (n > 0) {
        // The group's flush cuts the run as it would cut the values one by one.
        const std::size_t m = std::min(n, groupValues - values_.size());
        const FloatRange range = floatRange(values, m);
        if (range.nan || !std::isfinite(range.lo) || !std::isfinite(range.hi)) {
            for (std::size_t i = 0; i < m; ++i) add(values[i], times[i]);
        } else {
            addFinite(values, times, m);
        }
        values += m;
        times += m;
        n -= m;
    }
}

void StatsBuilder::addFinite(const float* values, const SampleRow* times, std::size_t n) {
    if (n == 0) return;
    std::size_t from = 0;
    if (part_.count() == 0) {
        part_.first = part_.min = part_.max = part_.last = values[0];
        part_.firstTime = part_.minTime = part_.maxTime = part_.lastTime = times[0];
        from = 1;
    }
    // Steps from each value to the next, the one before the run first.
    if (from < n) {
        part_.rising += values[from] > part_.last;
        part_.falling += values[from] < part_.last;
    }
    std::uint64_t rising = 0, falling = 0;
    for (std::size_t i = from + 1; i < n; ++i) {
        rising += values[i] > values[i - 1];
        falling += values[i] < values[i - 1];
    }
    part_.rising += rising;
    part_.falling += falling;
    // The extremes where a value passes them, first reached: the first of the run's equal ones.
    const FloatRange range = floatRange(values + from, n - from);
    if (range.lo < part_.min) {
        const std::size_t i = from + firstEqual(values + from, n - from, range.lo);
        part_.min = values[i];
        part_.minTime = times[i];
    }
    if (range.hi > part_.max) {
        const std::size_t i = from + firstEqual(values + from, n - from, range.hi);
        part_.max = values[i];
        part_.maxTime = times[i];
    }
    part_.last = values[n - 1];
    part_.lastTime = times[n - 1];
    part_.finite += n;
    if (values_.empty()) values_.reserve(groupValues);
    values_.insert(values_.end(), values, values + n);
    if (values_.size() == groupValues) flush();
}

void StatsBuilder::flush() {
    if (part_.count() == 0 && part_.nan == 0) return;
    if (!values_.empty()) {
        // Two passes: the mean, then the deviations from it, with the first-order correction for
        // what rounding left in the mean.
        double sum = 0;
        for (float v : values_) sum += double(v);
        const double n = double(values_.size());
        const double mean = sum / n;
        double deviations = 0, squares = 0;
        for (float v : values_) {
            const double d = double(v) - mean;
            deviations += d;
            squares += d * d;
        }
        part_.mean = mean + deviations / n;
        part_.m2 = std::max(0.0, squares - deviations * deviations / n);
        values_.clear();
    }
    total_.append(part_);
    part_ = ValueStats();
}
