// Time stamps as UTC calendar text, from exact nanosecond counts since 1970. Used where a time
// stamp is shown to a reader rather than written to a file.
#pragma once

#include <cstdint>
#include <string>

#include "common/exact_time.h"

// "YYYY-MM-DD hh:mm:ss" followed by a full stop and `fractionDigits` digits of the second (0 to
// 9; none and no full stop for 0). Digits beyond the requested ones are cut, not rounded, so a
// time never shows as a later second than it is. Proleptic Gregorian calendar, no leap seconds.
std::string utcText(std::int64_t nanos, int fractionDigits = 9);
