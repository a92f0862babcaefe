// The inside of a sample table, shared by its merge and by its image for another process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/chunked_vector.h"
#include "table/sample_table.h"

// A stretch of one channel's time stamps: a block of equally spaced samples (rate > 0), or
// time stamps stored one by one (rate 0) at `offset` in the owner's explicit time list.
struct Segment {
    std::uint32_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    double rate = 0;
    std::uint32_t count = 0;
    std::size_t offset = 0;
};

struct SampleTable::Channel {
    std::string name;
    ChunkedVector<float> values;  // in call order while building; in time order once finished
    std::vector<Segment> segments;
    ChunkedVector<SampleRow> times;  // time stamps of the explicit segments
    int timebase = -1;

    void addExplicit(const SampleRow& t) {
        if (segments.empty() || segments.back().rate != 0) {
            Segment seg;
            seg.offset = times.size();
            segments.push_back(seg);
        }
        ++segments.back().count;
        times.push_back(t);
    }

    void append(Channel&& other) {
        other.values.forEachStretch(
            [this](const float* p, std::size_t, std::size_t n) { values.append(p, n); });
        const std::size_t shift = times.size();
        other.times.forEachStretch(
            [this](const SampleRow* p, std::size_t, std::size_t n) { times.append(p, n); });
        for (Segment seg : other.segments) {
            if (seg.rate == 0) seg.offset += shift;
            segments.push_back(seg);
        }
    }
};

// The time stamps shared by one or more channels, and where they fall among the rows.
struct SampleTable::Timebase {
    std::vector<Segment> segments;
    ChunkedVector<SampleRow> times;
    std::size_t length = 0;
    bool dense = false;
    std::vector<std::uint64_t> bits;  // bit r set: this time base has a stamp in row r
    std::vector<std::uint32_t> rank;  // set bits before each word

    std::size_t indexOf(std::size_t r) const {
        if (dense) return r;
        const std::size_t w = r >> 6;
        const std::uint64_t below = bits[w] & ((std::uint64_t(1) << (r & 63)) - 1);
        return rank[w] + static_cast<std::size_t>(__builtin_popcountll(below));
    }
    bool has(std::size_t r) const { return dense || ((bits[r >> 6] >> (r & 63)) & 1U); }
};
