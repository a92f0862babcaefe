/*
 * Words a channel's summary as label and text pairs in a fixed order, and finds a summary by its
 * path. The lines depend only on the summary passed in and the active translation; missing data is
 * put into words instead of shown as a raw number.
 */
#include "import/channel_summary.h"

#include <QCoreApplication>
#include <cmath>

#include "table/utc_text.h"

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ChannelSummary", text);
}

QString count(std::uint64_t n) {
    return QString::number(static_cast<qulonglong>(n));
}

QString stamp(const SampleRow& row) {
    return QString::fromStdString(timeText(row)) + "  (" +
           QString::fromStdString(utcText(nanosSinceEpoch(row))) + " UTC)";
}

}  // namespace

std::vector<SummaryLine> channelSummaryLines(const ChannelSummary& s) {
    std::vector<SummaryLine> lines;
    lines.push_back({tr("Channel"), QString::fromStdString(s.channelName)});
    // Fifteen significant digits let a rate such as 0.1 print as "0.1", without binary rounding
    // noise.
    QString rate = tr("%1 samples/s").arg(QString::number(s.sampleRate, 'g', 15));
    if (!s.rateFromAttribute) rate += tr(" (no rate attribute: the previous channel's rate)");
    lines.push_back({tr("Sample rate"), rate});
    lines.push_back({tr("Records"), count(s.records)});
    lines.push_back({tr("Samples"), count(s.samples)});
    const QString none = tr("none");
    // With no samples, first and last are not read.
    lines.push_back({tr("First sample"), s.samples ? stamp(s.first) : none});
    lines.push_back({tr("Last sample"), s.samples ? stamp(s.last) : none});
    QString gap;
    // NaN has to be tested first: it equals nothing, so it would otherwise reach the last branch
    // and be printed as a number.
    if (std::isnan(s.largestGap))
        gap = tr("none (fewer than two samples)");
    else if (s.largestGap == 1.0)
        gap = tr("1 sample period (no gaps)");
    else
        gap = tr("%1 sample periods").arg(QString::number(s.largestGap, 'g', 6));
    if (!s.recordsInTimeOrder) gap += tr("; records are not stored in time order");
    lines.push_back({tr("Largest gap"), gap});
    lines.push_back({tr("Cold junction"), s.coldJunctionReadings
                                              ? tr("%1 readings in %2")
                                                    .arg(count(s.coldJunctionReadings),
                                                         QString::fromStdString(s.channelName + "_CJC"))
                                              : tr("none")});
    return lines;
}

const ChannelSummary* findChannelSummary(const std::vector<ChannelSummary>& summaries,
                                         const std::string& path) {
    // Returns a pointer into the caller's vector, valid only while that vector lives and is not
    // reallocated.
    for (const ChannelSummary& s : summaries)
        if (s.path == path) return &s;
    return nullptr;
}
