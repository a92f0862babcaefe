/*
 * Pins down how names sort when digit runs count as numbers: the full order, the ties, the
 * splitting into runs and the place where a new name goes in. Ties matter because differently
 * spelled names can be equivalent, so neither is less and an insertion needs a rule of its own.
 */
#include "common/natural_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Names = std::vector<std::string>;

// Each list is in ascending natural order: every name is less than each later one.
TEST(NaturalOrder, WorkedOrderingsAscend) {
    // "a10" precedes "a 2" although a space sorts before '1' as a byte: the text runs "a" and "a "
    // are compared first, and the shorter prefix wins.
    const std::vector<Names> lists = {
        {"ch1", "ch2", "ch10", "ch11", "ch100"},
        {"file9b", "file10a"},
        {"abc", "abc1", "abc1x"},
        {"9", "10", "A", "B", "a", "b"},
        {"Ch2", "ch1"},
        {"a10", "a 2"},
        {"", "0", "a"},
        {"a1", "a1b"},
        {"zz", "\xc3\xa9t\xc3\xa9"},  // a non-ASCII first byte sorts after every ASCII byte
        {"x1", "x2147483646", "x2147483647"},
    };
    for (const Names& list : lists) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = 0; j < list.size(); ++j) {
                // Taking all pairs also covers i == j and the reversed ones, where the result must
                // be false.
                EXPECT_EQ(naturalLess(list[i], list[j]), i < j)
                    << '"' << list[i] << "\" vs \"" << list[j] << '"';
            }
        }
    }
}

TEST(NaturalOrder, EquivalentNamesAreNeitherLess) {
    // Leading zeros don't count, and numbers from 2147483647 up tie, so x3000000000 equals
    // x4000000000.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"x7", "x007"},
        {"a01", "a1"},
        {"10", "0010"},
        {"x2147483647", "x99999999999"},
        {"x3000000000", "x4000000000"},
        {"x000000000000000000001", "x1"},
        {"", ""},
        {"same", "same"},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_FALSE(naturalLess(a, b)) << a << " vs " << b;
        EXPECT_FALSE(naturalLess(b, a)) << b << " vs " << a;
    }
}

TEST(NaturalOrder, SplitsIntoAlternatingRuns) {
    // The literal before "5" is split because a hex escape would otherwise take the 5 as another
    // digit.
    const std::vector<std::pair<std::string, Names>> cases = {
        {"", {}},
        {"abc", {"abc"}},
        {"123", {"123"}},
        {"ch10x2", {"ch", "10", "x", "2"}},
        {"7!ch0", {"7", "!ch", "0"}},
        {"a\xd9\xa3"
         "5",
         {"a\xd9\xa3", "5"}},  // bytes above 0x7f are never digits
    };
    for (const auto& [name, runs] : cases) EXPECT_EQ(splitDigitRuns(name), runs) << name;
}

TEST(NaturalOrder, LowerBoundPutsNewNameBeforeEquivalentOnes) {
    Names list;
    for (const char* name : {"a001", "a01", "a1"}) {
        // Each equivalent name lands at index 0, so the list ends up in reverse order of
        // insertion.
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(naturalLowerBound(list, name)), name);
    }
    EXPECT_EQ(list, (Names{"a1", "a01", "a001"}));
}

}  // namespace
