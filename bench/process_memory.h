// Resident memory of the benchmark process, for peak-memory counters.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/self/status in bytes: "VmRSS:" now, "VmHWM:" the peak since resetPeak().
inline std::size_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            std::size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak bytes that work() added to what the process held before it.
template <class Work>
std::size_t peakAdded(Work&& work) {
    resetPeak();
    const std::size_t base = statusBytes("VmRSS:");
    work();
    const std::size_t peak = statusBytes("VmHWM:");
    return peak > base ? peak - base : 0;
}

}  // namespace bench
