// The plot benchmarks' table: 16 channels sampled together at 10 kS/s from a present-day time
// stamp.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "table/sample_table.h"

// values / 16 shared rows.
inline SampleTable sharedTable(std::int64_t values, int channels = 16) {
    SampleTable table;
    // Samples are added in whole blocks of 1000, so the total is exact when this is a multiple of
    // 1000: 4000000 / 16 = 250000, or 250 blocks.
    const std::int64_t perChannel = values / channels;
    constexpr int block = 1000;
    std::vector<float> samples(block);
    for (int c = 0; c < channels; ++c) {
        const std::string name = "Card 1!ch" + std::to_string(c + 1);
        for (std::int64_t start = 0; start < perChannel; start += block) {
            for (int i = 0; i < block; ++i)
                samples[std::size_t(i)] = float(c) + std::sin(float(start + i) * 0.001F * float(c + 1));
            // Block start in seconds, split below into whole seconds and nanoseconds: start 13000
            // gives 1.3, so second 1798000001 and about 300000000 ns.
            const double t = double(start) / 10000.0;
            table.addFloatSamples(std::uint32_t(1798000000 + std::int64_t(t)),
                                  std::uint32_t((t - std::floor(t)) * 1e9), name, 10000.0, samples.data(), block);
        }
    }
    table.finish();
    return table;
}
