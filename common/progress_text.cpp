/*
 * Builds the progress line in steps, returning just the stage and percentage while a rate would
 * mean little or once the stage is done.
 */
#include "common/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Below these the rate is noise: the first blocks, the reader's start.
constexpr double kSettleSeconds = 0.5;
constexpr double kSettleFraction = 0.01;

}  // namespace

std::string durationText(double seconds) {
    // Without the subtraction 7.0000001 would round up to 8 seconds instead of 7.
    const auto total = static_cast<unsigned long long>(std::ceil(std::max(0.0, seconds) - 1e-6));
    char text[48];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    return text;
}

std::string progressText(const std::string& stage, double fraction, double seconds,
                         std::optional<std::uint64_t> inputBytes) {
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    std::string text = stage + " " + std::to_string(int(fraction * 100)) + "%";
    // The negated test also turns away a NaN; past this line neither division can be by zero.
    if (!(seconds >= kSettleSeconds) || fraction < kSettleFraction || fraction >= 1.0) return text;
    if (inputBytes) {
        const double rate = double(*inputBytes) * fraction / seconds / 1e6;
        char mb[48];
        // From 9.95 on no decimal is shown, so 9.96 reads "10", not "10.0".
        std::snprintf(mb, sizeof mb, rate < 9.95 ? ", %.1f MB/s" : ", %.0f MB/s", rate);
        text += mb;
    }
    // A quarter done after 10 s leaves 10 * 0.75 / 0.25 = 30 s.
    text += ", " + durationText(seconds * (1.0 - fraction) / fraction) + " left";
    return text;
}
