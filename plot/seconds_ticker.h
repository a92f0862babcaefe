// Tick marks of a key axis in seconds, as plain decimal numbers with as many places as the step
// between ticks needs: at absolute times (some 1.8e9 s) the library's default six significant
// digits give every tick the same text.
#pragma once

#include <qcustomplot.h>

class SecondsTicker : public QCPAxisTicker {
public:
    SecondsTicker();

    // Decimal places the labels have for the step last chosen.
    int decimals() const { return decimals_; }
    // As many ticks as labels of the range's width fit in pixels, given a font's metrics.
    void fitTicks(const QCPRange& range, int pixels, const QFontMetrics& metrics);

    // Places a label needs to tell ticks step apart; at most 9 (nanoseconds).
    static int decimalsFor(double step);

protected:
    double getTickStep(const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

private:
    int decimals_ = 0;
};
