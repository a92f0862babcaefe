// The folder this program was started from, where the programs installed beside it (the reader)
// are found: from /proc/self/exe, or where /proc is not mounted (some containers and chroots)
// from argv[0] as main() recorded it.
#pragma once

#include <optional>
#include <string>

// Records argv[0] at start (before any change of the working folder): used when it holds a '/'.
void recordProgramArgument(const char* argv0);

// The program's folder, links resolved; nothing when neither /proc nor argv[0] tells it.
std::optional<std::string> programFolder();
