/*
 * Generates a whole recording from a set of options: cards become groups, channels become
 * subgroups with attributes, and each channel gets a sample dataset and, if wanted and not
 * digital, a temperature dataset. For each channel it works out rate and start, builds the signal
 * generators, and then makes and appends one record at a time. The generators keep state between
 * records, so records must be produced in order. The signals draw on a random stream seeded per
 * channel, which makes the number and order of draws part of the result.
 */
#include "tools/synthetic_recording.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace recwriter {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// `appendColdJunction` sets only the first of these fields; the rest are stored as zero.
constexpr std::uint32_t kContextFieldCount = 8;

// xoshiro256** seeded through splitmix64: fast, and the same stream on every platform.
class Rng {
public:
    // The generator would return zeros forever from an all-zero state. Running the seed through a
    // mixer avoids that and makes neighbouring seeds such as 1 and 2 start far apart.
    explicit Rng(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        // The result is taken from the state before the update. The statements after it depend on
        // one another's new values, so their order is part of the stream.
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Keeps the top 53 bits, as many as a double holds exactly, which gives values from 0 up to
    // but not including 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Sum of four uniforms, scaled to unit variance: close enough to Gaussian for a noise floor.
    double noise() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772; }

private:
    // Valid for k from 1 to 63, because a shift by the full 64 bits is undefined; the callers here
    // use 7 and 45.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// A sine advanced by rotation, re-anchored at every record so rounding cannot drift.
struct Oscillator {
    double frequency = 0;
    double amplitude = 0;
    double phase0 = 0;
    // `c` and `s` are the cosine and sine of the current phase, `dc` and `ds` those of the phase
    // advance per sample.
    double c = 1, s = 0, dc = 1, ds = 0;

    // Must be called before the first `step`, since until then the rotation is the identity and
    // the sine stands still.
    void anchor(double timeSeconds, double rate) {
        const double phase = std::fmod(kTwoPi * frequency * timeSeconds + phase0, kTwoPi);
        c = std::cos(phase);
        s = std::sin(phase);
        dc = std::cos(kTwoPi * frequency / rate);
        ds = std::sin(kTwoPi * frequency / rate);
    }
    double step() {
        // Taken before the rotation, so the first value after `anchor` belongs to the anchor time.
        // At a quarter turn per sample and phase 0 the values run 0, A, 0, -A.
        const double value = amplitude * s;
        // Held in a temporary because the new sine still needs the old cosine.
        const double nc = c * dc - s * ds;
        s = s * dc + c * ds;
        c = nc;
        return value;
    }
};

// One analog channel: two sines, noise, and a level that jumps at random moments and settles with
// a little ringing, in a mix that differs from channel to channel.
class AnalogSignal {
public:
    // The draws below happen in a fixed order; adding or moving one changes the signals that a
    // given seed produces.
    AnalogSignal(std::uint64_t channelIndex, double rate, Rng& rng) : rate_(rate) {
        const double nyquist = rate / 2;
        const auto c = static_cast<double>(channelIndex);
        // The caps keep the sines below half the sample rate when it is low. At 10 samples per
        // second the fast sine is held to 5 / 3, about 1.67 Hz, instead of 23 Hz or more.
        slow_.frequency = std::min(0.5 + 0.37 * c + rng.uniform() * 0.3, nyquist / 4);
        slow_.amplitude = 0.8 + 0.6 * rng.uniform();
        slow_.phase0 = kTwoPi * rng.uniform();
        fast_.frequency = std::min(23.0 + 17.0 * c + rng.uniform() * 5, nyquist / 3);
        fast_.amplitude = (channelIndex % 3 == 0 ? 0.25 : 0.08) * (0.5 + rng.uniform());
        fast_.phase0 = kTwoPi * rng.uniform();
        ringing_.frequency = std::min(8.0 + 3.0 * c, nyquist / 5);
        ringing_.amplitude = 1.0;
        noiseLevel_ = 0.005 + 0.02 * rng.uniform();
        offset_ = (rng.uniform() - 0.5) * 0.4;
        // Only channels with an odd index get level jumps.
        stepsEnabled_ = channelIndex % 2 == 1;
        meanStepGap_ = rate * (0.6 + 1.2 * rng.uniform());
        nextStep_ = static_cast<std::uint64_t>(meanStepGap_ * (0.5 + rng.uniform()));
        // Fifty milliseconds, or 500 samples at 10000 per second.
        settleSamples_ = rate * 0.05;
    }

    // Calls `emit` once per sample, with its position in the record and its value. Level,
    // overshoot and the next jump carry over between calls, so calls must follow one another
    // without gaps.
    template <class Emit>
    void record(std::uint64_t firstSample, std::uint32_t count, Rng& rng, Emit emit) {
        const double t0 = static_cast<double>(firstSample) / rate_;
        slow_.anchor(t0, rate_);
        fast_.anchor(t0, rate_);
        ringing_.anchor(t0, rate_);
        // The factor per sample that shrinks the overshoot to 1/e after `settleSamples_`; for 500
        // samples it is about 0.998.
        const double decay = std::exp(-1.0 / settleSamples_);
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint64_t k = firstSample + j;
            if (stepsEnabled_ && k >= nextStep_) {
                // Gives levels from -2 to 2 in steps of 0.5: a draw of 0.8 becomes 2.4, rounds to
                // 2 and yields 1.0.
                const double newLevel = std::round((rng.uniform() - 0.5) * 8.0) * 0.5;
                // Added rather than assigned, so ringing left from an earlier jump is kept.
                overshoot_ += level_ - newLevel;
                level_ = newLevel;
                // The extra 1 puts the next jump on a later sample even when the random gap
                // truncates to 0.
                nextStep_ = k + 1 + static_cast<std::uint64_t>(meanStepGap_ * (0.3 + 1.4 * rng.uniform()));
            }
            const double ring = overshoot_ * ringing_.step();
            overshoot_ *= decay;
            emit(j, offset_ + level_ + ring + slow_.step() + fast_.step() + noiseLevel_ * rng.noise());
        }
    }

private:
    double rate_;
    Oscillator slow_, fast_, ringing_;
    double noiseLevel_ = 0, offset_ = 0;
    bool stepsEnabled_ = false;
    double meanStepGap_ = 0, settleSamples_ = 1;
    // An absolute sample index within the channel, not a position in the record.
    std::uint64_t nextStep_ = 0;
    double level_ = 0, overshoot_ = 0;
};

// Digital lines: two square waves, a line that follows random events and one held high in bursts.
class DigitalSignal {
public:
    // Half periods in samples: at 10000 per second 2500 and 400, which are square waves of 2 Hz
    // and 12.5 Hz. The minimum of 1 prevents a division by zero in `record` at very low rates.
    DigitalSignal(double rate, Rng& rng)
        : half0_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate * 0.25))),
          half1_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate * 0.04))),
          meanGap_(rate * 0.7) {
        nextEvent_ = static_cast<std::uint64_t>(meanGap_ * rng.uniform());
    }

    void record(std::uint64_t firstSample, std::uint32_t count, Rng& rng, std::int32_t* out) {
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint64_t k = firstSample + j;
            if (k >= nextEvent_) {
                // Each event flips the line and starts a burst lasting up to a fifth of the mean
                // gap; a burst that truncates to 0 samples does not show.
                event_ ^= 1;
                burstEnd_ = k + static_cast<std::uint64_t>(meanGap_ * 0.2 * rng.uniform());
                nextEvent_ = k + 1 + static_cast<std::uint64_t>(meanGap_ * (0.2 + 1.6 * rng.uniform()));
            }
            // Bits 0 and 1 come from the sample index alone, bits 2 and 3 from the events. Sample
            // 2900 with half periods 2500 and 400 gives quotients 1 and 7, both odd, so the value
            // is 3, or 7 if the event line is set.
            const std::uint32_t bits = static_cast<std::uint32_t>((k / half0_) & 1) |
                                       static_cast<std::uint32_t>(((k / half1_) & 1) << 1) | (event_ << 2) |
                                       (k < burstEnd_ ? 8u : 0u);
            out[j] = static_cast<std::int32_t>(bits);
        }
    }

private:
    std::uint64_t half0_, half1_;
    double meanGap_;
    std::uint64_t nextEvent_ = 0, burstEnd_ = 0;
    std::uint32_t event_ = 0;
};

std::int32_t toFixedPoint(double value) {
    // The factor is 2^24, so 0.5 becomes 8388608.
    const double scaled = std::nearbyint(value * 16777216.0);
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Clamped before the cast, because converting an out-of-range double is undefined: 128.0
    // scales to 2147483648 and is stored as 2147483647.
    return static_cast<std::int32_t>(std::clamp(scaled, lo, hi));
}

bool isDigital(const SynthCard& card, const std::string& channel) {
    return card.name.find("DIO") != std::string::npos || channel.find("DIO") != std::string::npos;
}

std::uint64_t totalChannels(const SynthOptions& options) {
    std::uint64_t n = 0;
    for (const auto& card : options.cards) n += card.channels.size();
    return n;
}

void writeCardAttributes(const H5::Group& group, std::size_t cardIndex, bool digital, Rng& rng) {
    writeStringAttribute(group, "Card Type", digital ? "Digital I/O" : "Analog Input");
    // Always six digits, 100000 to 999999. This is the one draw per card, so the number depends on
    // the seed and the card's position.
    writeStringAttribute(group, "Serial Number", "SN" + std::to_string(100000 + rng.next() % 900000));
    writeIntAttribute(group, "Slot", static_cast<std::int32_t>(cardIndex + 1));
    writeStringAttribute(group, "Firmware Version", "3.2." + std::to_string(cardIndex));
}

void writeChannelAttributes(const H5::Group& group, std::size_t cardIndex, std::size_t channelInCard, double rate,
                            bool digital) {
    // Recorded as an attribute only; the generated samples are not scaled by it.
    static const double gains[] = {1.0, 2.0, 0.5, 10.0};
    // Instruments of both generations are in the field; they name the rate differently.
    writeDoubleAttribute(group, cardIndex % 2 == 0 ? "Sample Rate" : "Sampling Rate", rate);
    writeStringAttribute(group, "Units", digital ? "" : "V");
    writeDoubleAttribute(group, "Gain", digital ? 1.0 : gains[channelInCard % 4]);
    writeIntAttribute(group, "Channel Index", static_cast<std::int32_t>(channelInCard + 1));
    writeStringAttribute(group, "Coupling", digital ? "TTL" : (channelInCard % 3 == 2 ? "AC" : "DC"));
}

}  // namespace

std::vector<SynthCard> standardCards(int cards, int channelsPerCard, bool dio) {
    std::vector<SynthCard> result;
    for (int c = 1; c <= cards; ++c) {
        SynthCard card{"Card " + std::to_string(c), {}};
        for (int ch = 1; ch <= channelsPerCard; ++ch) card.channels.push_back("ch" + std::to_string(ch));
        // Comes on top of `channelsPerCard`, so 4 channels become 5.
        if (dio) card.channels.push_back("DIO1");
        result.push_back(std::move(card));
    }
    return result;
}

SynthOptions demoOptions(const std::string& path) {
    SynthOptions options;
    options.path = path;
    options.cards = {{"Card 1", {"ch1", "ch2", "ch3", "ch4"}}, {"Card 2", {"ch1", "ch2", "ch3", "DIO1"}}};
    options.rate = 10000.0;
    options.samplesPerRecord = 1000;
    // Makes 50 records per channel. With seven analog channels and one digital, the file holds 400
    // sample records and 350 context records.
    options.samplesPerChannel = 50000;
    options.sampleType = SampleType::Int32;
    options.coldJunction = true;
    options.seed = 2026;
    return options;
}

double channelRate(const SynthOptions& options, std::uint64_t channelIndex) {
    if (!options.interleaved) return options.rate;
    // Three millionths per channel, counted from one so that the first also leaves the nominal
    // rate: 10000 becomes 10000.03. Such rates usually take the fractional path in `plusSamples`.
    return options.rate * (1.0 + 3.0e-6 * static_cast<double>(channelIndex + 1));
}

TimeStamp channelStart(const SynthOptions& options, std::uint64_t channelIndex) {
    if (!options.interleaved) return options.start;
    // Offsets spread over one sample period, none on the period's grid, so no two channels start
    // on the same instant or on each other's sample instants.
    const double periodPicos = 1.0e12 / options.rate;
    const double n = static_cast<double>(totalChannels(options));
    // With 8 channels at 10000 per second the period is 100000000 ps; the first channel starts
    // 5555555 ps late and the last 83333333, still within one period.
    const auto offset = static_cast<std::uint64_t>(periodPicos * (static_cast<double>(channelIndex) + 0.5) / (n + 1));
    // Moving by 0 samples adds no time but carries picoseconds beyond a full second into the
    // seconds.
    return TimeStamp::at(options.start.seconds, options.start.picoseconds() + offset).plusSamples(0, options.rate);
}

SynthSummary writeSyntheticRecording(const SynthOptions& options) {
    // These checks come before the file is created, so bad options do not truncate an existing
    // recording.
    if (!(options.rate > 0) || !std::isfinite(options.rate)) throw std::invalid_argument("rate must be positive");
    if (options.samplesPerRecord == 0 || options.samplesPerRecord > 65535)
        throw std::invalid_argument("samples per record must be between 1 and 65535");
    if (options.cards.empty()) throw std::invalid_argument("a recording needs at least one card");

    const std::uint32_t perRecord = options.samplesPerRecord;
    // Rounds up to whole records: 50001 samples at 1000 per record give 51 records, and all 51000
    // samples are generated.
    const std::uint64_t records = (options.samplesPerChannel + perRecord - 1) / perRecord;
    const DatasetLayout layout = options.extendible ? DatasetLayout::growing() : DatasetLayout::fixed(records);
    const std::vector<hsize_t> sampleDims{perRecord};

    SynthSummary summary;
    H5::H5File file = createRecordingFile(options.path);
    writeStringAttribute(file.openGroup("/"), "Generator", "orvik-synth");
    // Separate from the channel streams, so card attributes do not disturb the signals.
    Rng cardRng(options.seed);
    std::vector<float> floats(perRecord);
    std::vector<std::int32_t> ints(perRecord);
    std::uint64_t channelIndex = 0;

    for (std::size_t cardIndex = 0; cardIndex < options.cards.size(); ++cardIndex) {
        const SynthCard& card = options.cards[cardIndex];
        H5::Group cardGroup = file.createGroup(card.name);
        // Only the card's own name counts here, so a card that merely contains a DIO1 channel is
        // written as an analog input.
        writeCardAttributes(cardGroup, cardIndex, card.name.find("DIO") != std::string::npos, cardRng);

        // `inCard` restarts with every card while `channelIndex` runs on through the recording,
        // which gives equally named channels on different cards different signals.
        for (std::size_t inCard = 0; inCard < card.channels.size(); ++inCard, ++channelIndex) {
            const bool digital = isDigital(card, card.channels[inCard]);
            const double rate = channelRate(options, channelIndex);
            const TimeStamp start = channelStart(options, channelIndex);
            H5::Group channel = cardGroup.createGroup(card.channels[inCard]);
            writeChannelAttributes(channel, cardIndex, inCard, rate, digital);

            Rng rng(options.seed * 0x100000001B3ULL + channelIndex + 1);
            // Digital channels hold bit patterns, so they stay int32 even when float samples are
            // requested.
            const SampleType type = digital ? SampleType::Int32 : options.sampleType;
            SampleWriter samples(channel, type, sampleDims, layout);
            std::unique_ptr<ContextWriter> context;
            if (options.coldJunction && !digital)
                context = std::make_unique<ContextWriter>(channel, std::vector<hsize_t>{kContextFieldCount}, layout);
            // Both generators are built for every channel and both draw from `rng`, so dropping
            // the unused one or swapping them would change the data for a seed.
            AnalogSignal analog(channelIndex, rate, rng);
            DigitalSignal dio(rate, rng);
            const double cardTemperature = 22.5 + 0.7 * static_cast<double>(cardIndex);

            for (std::uint64_t r = 0; r < records; ++r) {
                const std::uint64_t first = r * perRecord;
                // Computed from the channel start each time rather than from the previous record,
                // so rounding errors do not add up.
                const TimeStamp time = start.plusSamples(first, rate);
                if (digital) {
                    dio.record(first, perRecord, rng, ints.data());
                    samples.append(time, ints.data());
                } else if (type == SampleType::Int32) {
                    analog.record(first, perRecord, rng, [&](std::uint32_t j, double v) { ints[j] = toFixedPoint(v); });
                    samples.append(time, ints.data());
                } else {
                    analog.record(first, perRecord, rng, [&](std::uint32_t j, double v) { floats[j] = static_cast<float>(v); });
                    samples.append(time, floats.data());
                }
                if (context) {
                    const double t = static_cast<double>(first) / rate;
                    // A 300 s swing of 0.6 degrees around the card's base: the first card goes
                    // from 22.5 to 23.1 after 75 s, before noise. The noise comes from the
                    // channel's own stream, so leaving out this dataset also changes the analog
                    // samples from the second record on.
                    const double celsius = cardTemperature + 0.6 * std::sin(kTwoPi * t / 300.0) + 0.02 * rng.noise();
                    context->appendColdJunction(time, static_cast<float>(celsius));
                }
            }
            // Finished explicitly because errors thrown here reach the caller, while the
            // destructor would only print them.
            samples.finish();
            summary.sampleRecords += records;
            summary.samples += records * perRecord;
            if (context) {
                context->finish();
                summary.contextRecords += records;
            }
            ++summary.channels;
        }
    }
    // The writers and groups went out of scope with their loops, so nothing created there still
    // holds the file open.
    file.close();
    return summary;
}

}  // namespace recwriter
