// The progress line's text: the rate through the input and the time left.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/progress_text.h"

namespace {

struct ProgressCase {
    const char* stage;
    double fraction;
    double seconds;
    std::optional<std::uint64_t> bytes;
    const char* text;
};

TEST(ProgressText, RateAndTimeLeft) {
    const ProgressCase cases[] = {
        // Just started: no rate yet, however fast the first blocks went.
        {"reading", 0.0, 0.0, 1000000000, "reading 0%"},
        {"writing", 0.3, 0.2, 1000000000, "writing 30%"},
        {"writing", 0.005, 3.0, 1000000000, "writing 0%"},
        // 1 GB, a quarter in 2 s: 125 MB/s, 6 s to go.
        {"writing", 0.25, 2.0, 1000000000, "writing 25%, 125 MB/s, 0:06 left"},
        // Slow: one decimal; the seconds left round up.
        {"writing", 0.1, 10.0, 20000000, "writing 10%, 0.2 MB/s, 1:30 left"},
        {"reading", 0.333, 1.0, 30000000, "reading 33%, 10 MB/s, 0:03 left"},
        // Hours.
        {"writing", 0.01, 100.0, 4000000000, "writing 1%, 0.4 MB/s, 2:45:00 left"},
        // Input of unknown size: the time left still shows.
        {"writing", 0.5, 4.0, std::nullopt, "writing 50%, 0:04 left"},
        // Done: nothing left to estimate.
        {"writing", 1.0, 8.0, 1000000000, "writing 100%"},
        // Out of range or not a number: clamped, never a wild estimate.
        {"writing", 1.7, 8.0, 1000000000, "writing 100%"},
        {"writing", -0.2, 8.0, 1000000000, "writing 0%"},
        {"writing", std::numeric_limits<double>::quiet_NaN(), 8.0, 1000000000, "writing 0%"},
        {"writing", 0.5, std::numeric_limits<double>::quiet_NaN(), 1000000000, "writing 50%"},
    };
    for (const ProgressCase& c : cases)
        EXPECT_EQ(progressText(c.stage, c.fraction, c.seconds, c.bytes), c.text)
            << c.stage << " " << c.fraction << " after " << c.seconds << " s";
}

TEST(ProgressText, Durations) {
    EXPECT_EQ(durationText(0), "0:00");
    EXPECT_EQ(durationText(0.2), "0:01");
    EXPECT_EQ(durationText(59.5), "1:00");
    EXPECT_EQ(durationText(3599), "59:59");
    EXPECT_EQ(durationText(3600), "1:00:00");
    EXPECT_EQ(durationText(90061), "25:01:01");
    EXPECT_EQ(durationText(-5), "0:00");
}

}  // namespace
