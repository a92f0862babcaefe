/*
 * Cuts both names into digit and non-digit runs and compares them pair by pair until one pair
 * decides or a name runs out of runs.
 */
#include "common/natural_order.h"

#include <cstdint>

namespace {
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

std::int32_t saturatedValue(const std::string& run) {
    constexpr std::int64_t limit = 2147483647;
    std::int64_t value = 0;
    for (unsigned char c : run) {
        value = value * 10 + (c - '0');
        // Returning at the cap keeps value below it before each multiplication, so a run of any
        // length cannot overflow 64 bits.
        if (value >= limit) return static_cast<std::int32_t>(limit);
    }
    return static_cast<std::int32_t>(value);
}
}  // namespace

std::vector<std::string> splitDigitRuns(const std::string& s) {
    std::vector<std::string> runs;
    std::size_t p = 0;
    while (p < s.size()) {
        std::size_t d = p;
        while (d < s.size() && !isDigit(static_cast<unsigned char>(s[d]))) ++d;
        if (d == s.size()) {
            runs.push_back(s.substr(p));
            break;
        }
        // A name or remainder that starts with a digit has d == p; skipping it keeps empty runs
        // out, which naturalLess needs to read x[0]. "ch10b" gives "ch", "10", "b".
        if (d > p) runs.push_back(s.substr(p, d - p));
        std::size_t e = d;
        while (e < s.size() && isDigit(static_cast<unsigned char>(s[e]))) ++e;
        runs.push_back(s.substr(d, e - d));
        p = e;
    }
    return runs;
}

bool naturalLess(const std::string& a, const std::string& b) {
    const std::vector<std::string> runsA = splitDigitRuns(a);
    const std::vector<std::string> runsB = splitDigitRuns(b);
    for (std::size_t k = 0;; ++k) {
        // All earlier pairs were equivalent, so the name with fewer runs comes first; equal counts
        // give false.
        if (k >= runsA.size()) return k < runsB.size();
        if (k >= runsB.size()) return false;
        const std::string& x = runsA[k];
        const std::string& y = runsB[k];
        // Runs are never empty, so a run is a digit run exactly when its first byte is a digit.
        if (isDigit(static_cast<unsigned char>(x[0])) && isDigit(static_cast<unsigned char>(y[0]))) {
            const std::int32_t vx = saturatedValue(x);
            const std::int32_t vy = saturatedValue(y);
            // Equal values, such as 007 and 7, leave the decision to the next pair.
            if (vx != vy) return vx < vy;
        } else if (x != y) {
            // std::string compares bytes as unsigned char, a proper prefix first.
            return x < y;
        }
    }
}
