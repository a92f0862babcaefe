// The text of a command-line program's progress line on a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// "writing 42%", followed, once the stage has run for a while and moved, by the rate at which it
// goes through the input (inputBytes in all, fraction of them done after seconds in the stage) and
// the time its remainder takes at that rate: "writing 42%, 812 MB/s, 0:07 left". Megabytes are
// 10^6 bytes; times are M:SS, or H:MM:SS from an hour.
std::string progressText(const std::string& stage, double fraction, double seconds,
                         std::optional<std::uint64_t> inputBytes);

// seconds rounded up to whole seconds (a microsecond's error aside) as M:SS or H:MM:SS.
std::string durationText(double seconds);
