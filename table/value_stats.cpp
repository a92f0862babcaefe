#include "table/value_stats.h"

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
