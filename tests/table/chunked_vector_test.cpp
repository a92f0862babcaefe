#include "table/chunked_vector.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Appends across every kind of boundary: within the doubling chunks, the move into the first big
// chunk, and between big chunks, by single elements and by stretches of awkward lengths.
TEST(ChunkedVector, KeepsEveryElementInOrderAcrossChunkBoundaries) {
    using V = ChunkedVector<std::uint32_t>;
    const std::size_t total = 2 * V::bigChunk + V::bigChunk / 3;
    V v;
    std::vector<std::uint32_t> source(10007);
    std::uint32_t next = 0;
    while (v.size() < total) {
        if (v.size() % 3 == 0) {
            v.push_back(next++);
        } else {
            const std::size_t n = std::min<std::size_t>(source.size(), total - v.size());
            for (std::size_t k = 0; k < n; ++k) source[k] = next++;
            v.append(source.data(), n);
        }
    }
    ASSERT_EQ(v.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(v[i], i) << i;

    std::size_t expectedFirst = 0;
    v.forEachStretch([&](const std::uint32_t* p, std::size_t first, std::size_t n) {
        ASSERT_EQ(first, expectedFirst);
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], first + k);
        expectedFirst += n;
    });
    EXPECT_EQ(expectedFirst, total);

    V moved = std::move(v);
    EXPECT_EQ(moved[total - 1], total - 1);
    EXPECT_EQ(v.size(), 0U);
    v.push_back(7);  // a moved-from vector starts over
    EXPECT_EQ(v[0], 7U);
}

}  // namespace
