// The reader processes this test program started, for tests that end one as a crash would.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace readers {

// Process ids of the orvik-read children of this process.
inline std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool reader = false, child = false;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) reader = line.find("orvik-read") != std::string::npos;
            if (line.rfind("PPid:", 0) == 0) child = std::stol(line.substr(5)) == long(getpid());
        }
        if (reader && child) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

// Kills every such child; how many there were.
inline int killAll() {
    const std::vector<pid_t> pids = children();
    for (pid_t pid : pids) kill(pid, SIGKILL);
    return int(pids.size());
}

}  // namespace readers
