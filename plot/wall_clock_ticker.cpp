#include "plot/wall_clock_ticker.h"

#include <cmath>

#include "table/utc_text.h"

namespace {

constexpr std::int64_t second = 1000000000;
constexpr std::int64_t minute = 60 * second;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

// Keys further than this from the origin have no ticks: nanoseconds would leave 64 bits.
constexpr double keyLimit = 4e9;

struct Step {
    std::int64_t nanos;
    int subTicks;
};

// Steps a clock reader counts in: 1, 2, 5 below a second, then the divisions of minutes, hours
// and days, then 1, 2, 5 days and decades of them.
Step stepAtLeast(double nanos) {
    static const Step clockSteps[] = {
        {1 * second, 4},  {2 * second, 3},  {5 * second, 4}, {10 * second, 4}, {15 * second, 2},
        {30 * second, 5}, {1 * minute, 5},  {2 * minute, 3}, {5 * minute, 4},  {10 * minute, 4},
        {15 * minute, 2}, {30 * minute, 5}, {1 * hour, 5},   {2 * hour, 3},    {3 * hour, 2},
        {6 * hour, 5},    {12 * hour, 3},   {1 * day, 3},
    };
    if (nanos < second) {
        for (std::int64_t decade = 1; decade < second; decade *= 10)
            for (const Step s : {Step{decade, 4}, Step{2 * decade, 3}, Step{5 * decade, 4}})
                if (double(s.nanos) >= nanos) return s;
    }
    for (const Step& s : clockSteps)
        if (double(s.nanos) >= nanos) return s;
    // Up to 50,000 days, beyond the key range that gets ticks at all.
    for (std::int64_t days = 1; days <= 10000; days *= 10)
        for (const Step s : {Step{days * day, 4}, Step{2 * days * day, 3}, Step{5 * days * day, 4}})
            if (double(s.nanos) >= nanos) return s;
    return {50000 * day, 4};
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Fractional digits a tick needs to show the step: none for whole seconds.
int digitsOf(std::int64_t step) {
    int digits = 9;
    while (digits > 0 && step % 10 == 0) {
        step /= 10;
        --digits;
    }
    return digits;
}

}  // namespace

WallClockTicker::WallClockTicker(std::int64_t originNanos) : origin_(originNanos) {
    // Wall-clock labels are wide; fewer ticks keep them apart.
    setTickCount(4);
}

double WallClockTicker::getTickStep(const QCPRange& range) {
    // A range of exactly four steps must not round up to the next step.
    const Step s = stepAtLeast(range.size() * 1e9 / double(tickCount()) * (1 - 1e-9));
    step_ = s.nanos;
    subTicks_ = s.subTicks;
    return double(step_) / 1e9;
}

int WallClockTicker::getSubTickCount(double) {
    return subTicks_;
}

QVector<double> WallClockTicker::createTickVector(double, const QCPRange& range) {
    QVector<double> ticks;
    if (!(range.lower > -keyLimit && range.upper < keyLimit)) return ticks;
    // Ticks fall on whole multiples of the step counted from 1970, as a clock shows them, not
    // from the origin.
    const std::int64_t low = origin_ + std::int64_t(std::floor(range.lower * 1e9));
    const std::int64_t high = origin_ + std::int64_t(std::ceil(range.upper * 1e9));
    for (std::int64_t t = floorDiv(low, step_) * step_; t <= high; t += step_)
        if (t >= low) ticks.append(double(t - origin_) / 1e9);
    return ticks;
}

QString WallClockTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    if (!(std::fabs(tick) < keyLimit)) return {};
    const std::int64_t nanos = origin_ + std::llround(tick * 1e9);
    const std::int64_t snapped = floorDiv(nanos + step_ / 2, step_) * step_;
    const QString text = QString::fromStdString(utcText(snapped, digitsOf(step_)));
    const QString date = text.left(10);
    if (step_ >= day && step_ % day == 0) return date;
    return text.mid(11) + "\n" + date;
}
