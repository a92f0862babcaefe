// Natural order of names: digit runs compare by value, everything else byte by byte (ch2 < ch10).
#pragma once

#include <string>
#include <vector>

// The runs of s in order: maximal stretches of only ASCII digits or only non-digits.
std::vector<std::string> splitDigitRuns(const std::string& s);

// True when a sorts strictly before b in natural order. A strict weak ordering: names that differ
// only in leading zeros, or in digit runs that both reach 2,147,483,647, are equivalent.
bool naturalLess(const std::string& a, const std::string& b);

// Lower bound of name in a list kept in natural order: the position before the first entry that is
// not less than name. New names go there, so among equivalent names the newest comes first.
template <class List>
std::size_t naturalLowerBound(const List& list, const std::string& name) {
    std::size_t first = 0;
    std::size_t count = list.size();
    while (count > 0) {
        std::size_t half = count / 2;
        if (naturalLess(list[first + half], name)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}
