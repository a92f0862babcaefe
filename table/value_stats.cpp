#include "table/value_stats.h"

#include <algorithm>
#include <cstring>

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

void StatsBuilder::addRun(const float* values, const SampleRow* times, std::size_t n,
                          const FloatRange* known) {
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

void StatsBuilder::addFinite(const float* values, const SampleRow* times, std::size_t n,
                             const FloatRange& range) {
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
    // (Counted in 32 bits, several at a time: a run is shorter than a group.)
    std::uint32_t rising = 0, falling = 0;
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

namespace {

// A group's mean and m2 from its first pass's average and its second pass's sums.
inline void finishMoments(double average, double deviation, double square, std::size_t size, double& mean,
                          double& m2) {
    const double n = double(size);
    mean = average + deviation / n;
    m2 = std::max(0.0, square - deviation * deviation / n);
}

typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// The values i to i + 3 of each of four groups, as four vectors of one value of every group.
inline void across(const float* const v[], std::size_t i, Doubles4 out[4]) {
    Floats4 r[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&r[j], v[j] + i, sizeof(Floats4));
    const Floats4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const Floats4 t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const Floats4 t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const Floats4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    out[0] = __builtin_convertvector(__builtin_shufflevector(t0, t1, 0, 1, 4, 5), Doubles4);
    out[1] = __builtin_convertvector(__builtin_shufflevector(t0, t1, 2, 3, 6, 7), Doubles4);
    out[2] = __builtin_convertvector(__builtin_shufflevector(t2, t3, 0, 1, 4, 5), Doubles4);
    out[3] = __builtin_convertvector(__builtin_shufflevector(t2, t3, 2, 3, 6, 7), Doubles4);
}

// groupMoments' two passes over the values the groups have in common, each lane of a vector a
// group's own chain of additions in its order; then each group's rest on its own. Every lane
// rounds as a scalar operation does and the build never fuses a multiply and an add, so each
// clone gives the bits of one group's passes alone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void momentsOfEight(const float* const v[8], const std::size_t size[8], std::size_t k, double mean[], double m2[]) {
    std::size_t common = size[0];
    for (std::size_t j = 1; j < 8; ++j) common = std::min(common, size[j]);
    common = common / 4 * 4;
    Doubles4 sums[2] = {Doubles4{0, 0, 0, 0}, Doubles4{0, 0, 0, 0}};
    for (std::size_t i = 0; i < common; i += 4)
        for (int h = 0; h < 2; ++h) {
            Doubles4 x[4];
            across(v + 4 * h, i, x);
            for (int step = 0; step < 4; ++step) sums[h] += x[step];
        }
    double sum[8], average[8];
    for (std::size_t j = 0; j < 8; ++j) {
        sum[j] = sums[j / 4][j % 4];
        for (std::size_t i = common; i < size[j]; ++i) sum[j] += double(v[j][i]);
        average[j] = sum[j] / double(size[j]);
    }
    const Doubles4 averages[2] = {Doubles4{average[0], average[1], average[2], average[3]},
                                  Doubles4{average[4], average[5], average[6], average[7]}};
    Doubles4 deviations[2] = {Doubles4{0, 0, 0, 0}, Doubles4{0, 0, 0, 0}};
    Doubles4 squares[2] = {Doubles4{0, 0, 0, 0}, Doubles4{0, 0, 0, 0}};
    for (std::size_t i = 0; i < common; i += 4)
        for (int h = 0; h < 2; ++h) {
            Doubles4 x[4];
            across(v + 4 * h, i, x);
            for (int step = 0; step < 4; ++step) {
                const Doubles4 d = x[step] - averages[h];
                deviations[h] += d;
                squares[h] += d * d;
            }
        }
    for (std::size_t j = 0; j < k; ++j) {
        double deviation = deviations[j / 4][j % 4], square = squares[j / 4][j % 4];
        for (std::size_t i = common; i < size[j]; ++i) {
            const double d = double(v[j][i]) - average[j];
            deviation += d;
            square += d * d;
        }
        finishMoments(average[j], deviation, square, size[j], mean[j], m2[j]);
    }
}

}  // namespace

void StatsBuilder::groupMoments(std::size_t k, const float* const values[], const std::size_t sizes[],
                                double mean[], double m2[]) {
    if (k == 1) {
        // One group: its two chains as they are.
        double sum = 0;
        for (std::size_t i = 0; i < sizes[0]; ++i) sum += double(values[0][i]);
        const double average = sum / double(sizes[0]);
        double deviation = 0, square = 0;
        for (std::size_t i = 0; i < sizes[0]; ++i) {
            const double d = double(values[0][i]) - average;
            deviation += d;
            square += d * d;
        }
        finishMoments(average, deviation, square, sizes[0], mean[0], m2[0]);
        return;
    }
    // Lanes beyond k repeat the first group and are dropped.
    const float* v[8];
    std::size_t size[8];
    for (std::size_t j = 0; j < 8; ++j) {
        v[j] = values[j < k ? j : 0];
        size[j] = sizes[j < k ? j : 0];
    }
    momentsOfEight(v, size, k, mean, m2);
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
