// Tick marks of the key axis as UTC wall-clock times. Keys are seconds from an origin given in
// whole nanoseconds since 1970, so the ticks stay exact at any zoom: a double of absolute seconds
// since 1970 cannot tell microseconds apart.
#pragma once

#include <qcustomplot.h>

#include <cstdint>

class WallClockTicker : public QCPAxisTicker {
public:
    explicit WallClockTicker(std::int64_t originNanos);

    std::int64_t originNanos() const { return origin_; }
    // Nanoseconds between ticks as last chosen.
    std::int64_t stepNanos() const { return step_; }

protected:
    double getTickStep(const QCPRange& range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;

private:
    std::int64_t origin_;
    std::int64_t step_ = 1000000000;
    int subTicks_ = 4;
};
