/*
 * Writes complete synthetic recordings into a temporary directory and reads them back to check
 * structure, timing and signals. Small helpers build a shared set of options, list the channels in
 * a fixed order and recompute the instant a reader would give each sample. The tests pair those
 * with channelRate and channelStart, which take a channel's running index across all cards, so the
 * order of channelsOf has to match. The remaining tests cover the seed, the demo recording and
 * options that must be refused.
 */
#include "tools/synthetic_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "tests/fixture_writer.h"
#include "tests/writer/read_back.h"

using recwriter::SampleType;
using recwriter::SynthOptions;
using recwriter::TimeStamp;

namespace {

// The instant a reader gives sample i of a record: the record's picoseconds truncated to
// nanoseconds, then i / rate split into whole seconds and a truncated fraction, one carry.
std::pair<std::uint32_t, std::uint32_t> sampleInstant(const TimeStamp& start, double rate, std::uint64_t i) {
    // Cuts off below a nanosecond, so 333333333333 ps become 333333333 ns.
    const auto startNs = static_cast<std::uint32_t>(start.picoseconds() / 1000);
    const double x = static_cast<double>(i) / rate;
    // The cast drops the fraction, which leaves the part of a second; x has to stay within the
    // range of a 32-bit integer.
    const double frac = x - static_cast<double>(static_cast<std::int32_t>(x));
    // Adds before cutting off, so the fractions of a nanosecond in both terms count together.
    auto n = static_cast<std::uint64_t>(frac * 1e9 + static_cast<double>(startNs));
    auto s = static_cast<std::uint64_t>(static_cast<double>(start.seconds) + x);
    // Both parts are below a second for a normalised start, so one carry is enough. From 100 s and
    // 999999000 ns, sample 1 at rate 10000 adds 100000 ns and gives 101 s and 99000 ns.
    if (n >= 1000000000) {
        n -= 1000000000;
        ++s;
    }
    return {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(n)};
}

struct Channel {
    std::string card, name;
    bool digital;
};

// Lists channels card by card. A channel's place in this list is the index the tests hand to
// channelRate and channelStart. It counts as digital when the card or the channel name contains
// DIO.
std::vector<Channel> channelsOf(const SynthOptions& o) {
    std::vector<Channel> out;
    for (const auto& card : o.cards)
        for (const auto& ch : card.channels)
            out.push_back({card.name, ch, card.name.find("DIO") != std::string::npos || ch.find("DIO") != std::string::npos});
    return out;
}

// Names come back in byte order, in which capitals sort before small letters: DIO1 stands before
// ch1.
std::vector<std::string> linkNames(const H5::Group& group) {
    std::vector<std::string> names;
    for (hsize_t i = 0; i < group.getNumObjs(); ++i) names.push_back(group.getObjnameByIdx(i));
    return names;
}

SynthOptions smallOptions(const std::string& path) {
    SynthOptions o;
    o.path = path;
    o.cards = recwriter::standardCards(2, 3, true);
    o.rate = 1000;
    o.samplesPerRecord = 100;
    o.samplesPerChannel = 350;  // four records, the last one filled up
    o.seed = 7;
    return o;
}

struct Variant {
    const char* label;
    bool interleaved;
    SampleType type;
    bool coldJunction;
    bool extendible;
};

// Together these cover both timings with both sample types, and include one recording without cold
// junction data and one with extendible datasets.
const Variant kVariants[] = {
    {"aligned float", false, SampleType::Float32, true, false},
    {"aligned int32 growing", false, SampleType::Int32, true, true},
    {"interleaved float", true, SampleType::Float32, false, false},
    {"interleaved int32", true, SampleType::Int32, true, false},
};

}  // namespace

// Walks through every group, dataset and record of each variant and compares them with what the
// options imply.
TEST(SyntheticRecording, HasTheInstrumentLayout) {
    fixture::TempDir dir;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.label);
        // Each variant writes its own file, named after its label, because they share one
        // directory.
        SynthOptions o = smallOptions(dir.file(std::string(v.label) + ".h5"));
        o.interleaved = v.interleaved;
        o.sampleType = v.type;
        o.coldJunction = v.coldJunction;
        o.extendible = v.extendible;
        const recwriter::SynthSummary summary = recwriter::writeSyntheticRecording(o);
        // Two cards with three analog and one digital channel make 8 channels. Four records each
        // make 32, and 32 times 100 samples make 3200, filling included. Only the 6 analog
        // channels carry context records, hence 24.
        EXPECT_EQ(summary.channels, 8u);
        EXPECT_EQ(summary.sampleRecords, 32u);
        EXPECT_EQ(summary.samples, 3200u);
        EXPECT_EQ(summary.contextRecords, v.coldJunction ? 24u : 0u);

        const H5::H5File file(o.path, H5F_ACC_RDONLY);
        EXPECT_EQ(linkNames(file.openGroup("/")), (std::vector<std::string>{"Card 1", "Card 2"}));
        EXPECT_EQ(linkNames(file.openGroup("Card 1")), (std::vector<std::string>{"DIO1", "ch1", "ch2", "ch3"}));

        // Keeps counting from one card to the next, so the first channel of Card 2 has index 4. It
        // must advance once per channel at the end of the loop.
        std::uint64_t index = 0;
        for (const Channel& ch : channelsOf(o)) {
            SCOPED_TRACE(ch.card + "/" + ch.name);
            const H5::Group group = file.openGroup(ch.card).openGroup(ch.name);
            // Digital channels hold int32 samples even when the variant asks for float.
            const SampleType type = ch.digital ? SampleType::Int32 : v.type;
            const char* samplesName = recwriter::defaultSamplesName(type);
            std::vector<std::string> expectedLinks{samplesName};
            if (v.coldJunction && !ch.digital) expectedLinks.push_back(recwriter::kContextName);
            std::sort(expectedLinks.begin(), expectedLinks.end());  // links come in name order
            EXPECT_EQ(linkNames(group), expectedLinks);

            // The cards name their rate attribute differently, and a reader has to cope with both
            // spellings.
            const char* rateName = ch.card == "Card 1" ? "Sample Rate" : "Sampling Rate";
            ASSERT_TRUE(group.attrExists(rateName));
            double rate = 0;
            group.openAttribute(rateName).read(H5::PredType::NATIVE_DOUBLE, &rate);
            EXPECT_EQ(rate, recwriter::channelRate(o, index));
            // Interleaving must give each of these channels a rate of its own that differs from
            // the requested one; aligned channels keep it exactly.
            EXPECT_EQ(rate == o.rate, !v.interleaved);

            const H5::DataSet samples = group.openDataSet(samplesName);
            EXPECT_TRUE(samples.getDataType() == recwriter::sampleRecordType(type, {100}));
            const readback::SampleRecords records = readback::readSamples(samples);
            ASSERT_EQ(records.times.size(), 4u);
            const TimeStamp start = recwriter::channelStart(o, index);
            for (std::size_t r = 0; r < records.times.size(); ++r) {
                // Each record is timed from the channel's start and not from the record before it,
                // so rounding errors cannot add up.
                EXPECT_EQ(records.times[r], start.plusSamples(r * 100, rate));
                if (r > 0) {
                    // Pairs compare seconds first and picoseconds only on a tie.
                    EXPECT_LT(std::make_pair(records.times[r - 1].seconds, records.times[r - 1].picoseconds()),
                              std::make_pair(records.times[r].seconds, records.times[r].picoseconds()));
                }
                // A picosecond part of a full second or more would mean that a carry was missed.
                EXPECT_LT(records.times[r].picoseconds(), 1000000000000ULL);
            }

            std::set<double> distinct;
            for (const auto& block : records.samples) {
                for (double s : block) {
                    if (ch.digital) {
                        // Digital samples are whole numbers that fit four bits.
                        EXPECT_TRUE(s >= 0 && s <= 15 && s == std::floor(s)) << s;
                    } else {
                        // Integer analog samples are fixed point with 16777216 steps per volt, so
                        // 8388608 stands for 0.5 V.
                        const double volts = type == SampleType::Int32 ? s / 16777216.0 : s;
                        EXPECT_LT(std::fabs(volts), 20.0);
                        if (type == SampleType::Int32) {
                            // A stored value within one step of zero would be typical of volts
                            // written without the scale factor.
                            EXPECT_GT(std::fabs(s), 1.0) << "fixed point, not plain volts";
                        }
                    }
                    distinct.insert(s);
                }
            }
            // Rules out constant or short repeating signals: an analog channel needs more than 300
            // different values among its 400 stored samples, a digital one at least two.
            EXPECT_GT(distinct.size(), ch.digital ? 1u : 300u);

            if (v.coldJunction && !ch.digital) {
                const readback::ContextRecords context = readback::readContext(group.openDataSet(recwriter::kContextName));
                // There is one context record for each sample record, with the same time stamp.
                EXPECT_EQ(context.times, records.times);
                for (std::size_t r = 0; r < context.times.size(); ++r) {
                    EXPECT_EQ(context.indicators[r], recwriter::kColdJunctionIndicator);
                    // The temperature is stored as float bits in an integer field, so it is turned
                    // back before the range check.
                    const float celsius = readback::floatFromBits(context.fields[r][0]);
                    EXPECT_TRUE(celsius > 15 && celsius < 35) << celsius;
                    EXPECT_TRUE(std::all_of(context.fields[r].begin() + 1, context.fields[r].end(),
                                            [](std::uint32_t f) { return f == 0; }));
                }
            }
            ++index;
        }
    }
}

// Aligned channels put equal sample indexes on the same instant; interleaved channels share none.
TEST(SyntheticRecording, AlignedChannelsShareInstantsAndInterleavedOnesDoNot) {
    // Uses the instants as a reader computes them, so cutting off to nanoseconds is part of what
    // is tested.
    fixture::TempDir dir;
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "aligned");
        SynthOptions o = smallOptions(dir.file(interleaved ? "i.h5" : "a.h5"));
        o.interleaved = interleaved;
        o.rate = 10000;
        // Three full records with no filling, so each channel has exactly 3000 samples to compare.
        o.samplesPerChannel = 3000;
        o.samplesPerRecord = 1000;
        // Sample 0 lies 1 microsecond before a full second and sample 1, 100 microseconds later,
        // already falls in the next.
        o.start = TimeStamp::at(1767225600, 999999000000);  // the first record crosses a second
        recwriter::writeSyntheticRecording(o);

        const H5::H5File file(o.path, H5F_ACC_RDONLY);
        std::vector<std::set<std::pair<std::uint32_t, std::uint32_t>>> instants;
        std::uint64_t index = 0;
        for (const Channel& ch : channelsOf(o)) {
            const H5::Group group = file.openGroup(ch.card).openGroup(ch.name);
            const SampleType type = ch.digital ? SampleType::Int32 : SampleType::Float32;
            const readback::SampleRecords records = readback::readSamples(group.openDataSet(recwriter::defaultSamplesName(type)));
            const double rate = recwriter::channelRate(o, index++);
            std::set<std::pair<std::uint32_t, std::uint32_t>> mine;
            for (const TimeStamp& t : records.times)
                for (std::uint64_t i = 0; i < 1000; ++i) mine.insert(sampleInstant(t, rate, i));
            // Fewer entries would mean that two samples of one channel fell on the same
            // nanosecond.
            EXPECT_EQ(mine.size(), 3000u);
            instants.push_back(std::move(mine));
        }
        for (std::size_t a = 0; a < instants.size(); ++a) {
            // Starting at a + 1 compares each pair of channels once and no channel with itself.
            for (std::size_t b = a + 1; b < instants.size(); ++b) {
                std::size_t shared = 0;
                for (const auto& t : instants[a]) shared += instants[b].count(t);
                EXPECT_EQ(shared, interleaved ? 0u : 3000u) << "channels " << a << " and " << b;
            }
        }
    }
}

TEST(SyntheticRecording, SameSeedSameSignalsOtherSeedOtherSignals) {
    fixture::TempDir dir;
    // Despite its name this returns the samples of all records of one channel. Each call writes to
    // its own file name, so equal results also show that the path does not influence the signal.
    const auto firstRecord = [&](std::uint64_t seed, const char* name) {
        SynthOptions o = smallOptions(dir.file(name));
        o.seed = seed;
        recwriter::writeSyntheticRecording(o);
        const H5::H5File file(o.path, H5F_ACC_RDONLY);
        return readback::readSamples(file.openDataSet("Card 1/ch2/IF_MEAS_FLOAT32")).samples;
    };
    const auto a = firstRecord(1, "a.h5");
    EXPECT_EQ(firstRecord(1, "b.h5"), a);
    EXPECT_NE(firstRecord(2, "c.h5"), a);
}

// Checks the fixed content of the demo file, in which only the second card has a digital channel.
TEST(SyntheticRecording, DemoRecording) {
    fixture::TempDir dir;
    const SynthOptions o = recwriter::demoOptions(dir.file("demo.h5"));
    const recwriter::SynthSummary summary = recwriter::writeSyntheticRecording(o);
    EXPECT_EQ(summary.channels, 8u);
    // 50000 samples per channel in the 50 records checked below come to 1000 samples per record.
    EXPECT_EQ(summary.samples, 8u * 50000u);

    const H5::H5File file(o.path, H5F_ACC_RDONLY);
    EXPECT_EQ(linkNames(file.openGroup("/")), (std::vector<std::string>{"Card 1", "Card 2"}));
    EXPECT_EQ(linkNames(file.openGroup("Card 1")), (std::vector<std::string>{"ch1", "ch2", "ch3", "ch4"}));
    EXPECT_EQ(linkNames(file.openGroup("Card 2")), (std::vector<std::string>{"DIO1", "ch1", "ch2", "ch3"}));
    for (const char* path : {"Card 1/ch1", "Card 2/ch3"}) {
        const H5::Group channel = file.openGroup(path);
        EXPECT_EQ(linkNames(channel), (std::vector<std::string>{"IF_MEAS_INFO", "IF_MEAS_INT32"}));
        EXPECT_EQ(channel.openDataSet("IF_MEAS_INT32").getSpace().getSimpleExtentNpoints(), 50);
        EXPECT_EQ(channel.openDataSet("IF_MEAS_INFO").getSpace().getSimpleExtentNpoints(), 50);
        for (const char* attribute : {"Units", "Gain", "Channel Index"}) EXPECT_TRUE(channel.attrExists(attribute));
    }
    // A digital channel has samples but no context dataset.
    EXPECT_EQ(linkNames(file.openGroup("Card 2/DIO1")), (std::vector<std::string>{"IF_MEAS_INT32"}));
    EXPECT_TRUE(file.openGroup("Card 1").attrExists("Serial Number"));
}

TEST(SyntheticRecording, RefusesImpossibleOptions) {
    fixture::TempDir dir;
    SynthOptions o = smallOptions(dir.file("x.h5"));
    // Lambdas without captures convert to plain function pointers, so the list can hold one small
    // change per case.
    for (const auto& change : std::vector<void (*)(SynthOptions&)>{
             [](SynthOptions& s) { s.rate = 0; },
             [](SynthOptions& s) { s.rate = std::nan(""); },
             [](SynthOptions& s) { s.samplesPerRecord = 0; },
             [](SynthOptions& s) { s.samplesPerRecord = 65536; },
             [](SynthOptions& s) { s.cards.clear(); },
         }) {
        // Starts from a fresh copy every time, so exactly one option is wrong and the exception
        // can be put down to it.
        SynthOptions bad = o;
        change(bad);
        EXPECT_THROW(recwriter::writeSyntheticRecording(bad), std::invalid_argument);
    }
}
