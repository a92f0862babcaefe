/*
 * Takes the folder from the /proc/self/exe link and falls back on the one recordProgramArgument
 * stored under the mutex.
 */
#include "common/program_folder.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex recordedMutex;
std::optional<std::string> recorded;

std::string folderOf(const std::string& path) {
    // Callers pass a path with a '/'; for "/orvik" the slash is at 0 and the root itself is
    // returned, not an empty string.
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

void recordProgramArgument(const char* argv0) {
    // Without a '/' the shell found the program on PATH, which says nothing reliable about it.
    if (!argv0 || !std::strchr(argv0, '/')) return;
    char resolved[PATH_MAX];
    if (!::realpath(argv0, resolved)) return;
    const std::lock_guard<std::mutex> lock(recordedMutex);
    recorded = folderOf(resolved);
}

std::optional<std::string> programFolder() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink writes no terminating NUL, so the length comes from n.
        const std::string exe(self, std::size_t(n));
        if (exe.find('/') != std::string::npos) return folderOf(exe);
    }
    const std::lock_guard<std::mutex> lock(recordedMutex);
    return recorded;
}
