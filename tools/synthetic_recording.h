// Synthetic instrument recordings that look like real measurements when plotted: the demo file,
// benchmark inputs and ad-hoc test files, written channel by channel in bounded memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/recording_writer.h"

namespace recwriter {

struct SynthCard {
    std::string name;
    std::vector<std::string> channels;
};

struct SynthOptions {
    std::string path;
    // Top-level groups and their channel groups. A channel is digital when its own name or its
    // card's name contains "DIO": it always holds int32 bit patterns and has no cold junction.
    std::vector<SynthCard> cards;
    double rate = 10000.0;
    std::uint32_t samplesPerRecord = 1000;
    std::uint64_t samplesPerChannel = 50000;  // rounded up to whole records
    // Aligned: every channel shares the start and the rate, so equal sample indexes share a time
    // stamp. Interleaved: every channel gets its own start offset within one sample period and a
    // rate a few parts per million off, so channels almost never share a time stamp.
    bool interleaved = false;
    SampleType sampleType = SampleType::Float32;
    bool coldJunction = true;  // one reading per sample record on analog channels
    std::uint64_t seed = 1;
    TimeStamp start = TimeStamp::at(1767225600, 0);  // 2026-01-01 00:00:00 UTC
    bool extendible = false;                         // chunked, growing datasets instead of fixed
};

struct SynthSummary {
    std::uint64_t channels = 0;
    std::uint64_t samples = 0;  // over all channels
    std::uint64_t sampleRecords = 0;
    std::uint64_t contextRecords = 0;
};

// Cards "Card 1".."Card n", each with channels ch1..chm, plus a channel "DIO1" on each card when
// dio is set.
std::vector<SynthCard> standardCards(int cards, int channelsPerCard, bool dio);

// The demo recording: Card 1 and Card 2 with four channels each (Card 2's last is DIO1), five
// seconds at 10 kS/s in records of 1000 fixed-point int32 samples, cold-junction readings once
// per record.
SynthOptions demoOptions(const std::string& path);

// The rate a channel is written at: the options' rate, or for interleaved channels that rate a
// few parts per million off; channelIndex counts channels over all cards.
double channelRate(const SynthOptions& options, std::uint64_t channelIndex);
// The time stamp of a channel's first sample.
TimeStamp channelStart(const SynthOptions& options, std::uint64_t channelIndex);

// Writes the recording; throws H5::Exception or std::exception on failure.
SynthSummary writeSyntheticRecording(const SynthOptions& options);

}  // namespace recwriter
