#include "table/value_stats.h"

#include <algorithm>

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

void StatsBuilder::addRun(const float* values, const SampleRow* times, std::size_t n, const FloatRange* known) {
    while (n > 0) {
        closeFullGroup();
        // The group's flush cuts the run as it would cut the values one by one.
        const std::size_t m = std::min(n, groupValues - values_.size());
        const FloatRange range = known && m == n ? *known : floatRange(values, m);
        if (range.nan || !std::isfinite(range.lo) || !std::isfinite(range.hi)) {
            for (std::size_t i = 0; i < m; ++i) add(values[i], times[i]);
        } else {
            addFinite(values, times, m, range);
        }
        values += m;
        times += m;
        n -= m;
    }
}

void StatsBuilder::addFinite(const float* values, const SampleRow* times, std::size_t n, const FloatRange& range) {
    if (n == 0) return;
    closeFullGroup();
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
    // (range is of every value of the run: one taken as the first of the part is min and max
    // already, and passes neither.)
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
}

void StatsBuilder::groupMoments(std::size_t k, const float* const values[], const std::size_t sizes[], double mean[],
                                double m2[]) {
    // Four chains of additions side by side, each a group's own in its order; lanes beyond k
    // repeat the first group and are dropped.
    const float* v[lanes];
    std::size_t size[lanes];
    for (std::size_t j = 0; j < lanes; ++j) {
        v[j] = values[j < k ? j : 0];
        size[j] = sizes[j < k ? j : 0];
    }
    const std::size_t common = std::min(std::min(size[0], size[1]), std::min(size[2], size[3]));
    double sum[lanes] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < common; ++i)
        for (std::size_t j = 0; j < lanes; ++j) sum[j] += double(v[j][i]);
    for (std::size_t j = 0; j < k; ++j)
        for (std::size_t i = common; i < size[j]; ++i) sum[j] += double(v[j][i]);
    double average[lanes], deviations[lanes] = {0, 0, 0, 0}, squares[lanes] = {0, 0, 0, 0};
    for (std::size_t j = 0; j < lanes; ++j) average[j] = sum[j] / double(size[j]);
    for (std::size_t i = 0; i < common; ++i)
        for (std::size_t j = 0; j < lanes; ++j) {
            const double d = double(v[j][i]) - average[j];
            deviations[j] += d;
            squares[j] += d * d;
        }
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t i = common; i < size[j]; ++i) {
            const double d = double(v[j][i]) - average[j];
            deviations[j] += d;
            squares[j] += d * d;
        }
        const double n = double(size[j]);
        mean[j] = average[j] + deviations[j] / n;
        m2[j] = std::max(0.0, squares[j] - deviations[j] * deviations[j] / n);
    }
}

void StatsBuilder::flush() {
    if (part_.count() == 0 && part_.nan == 0) return;
    if (!values_.empty()) {
        const float* values[] = {values_.data()};
        const std::size_t sizes[] = {values_.size()};
        groupMoments(1, values, sizes, &part_.mean, &part_.m2);
        values_.clear();
    }
    total_.append(part_);
    part_ = ValueStats();
}
