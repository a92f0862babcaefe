// orvik-synth: writes synthetic instrument recordings of any size.
#include <H5Cpp.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "tools/synthetic_recording.h"

namespace {

// The defaults quoted here are plain text. Those for cards, channels and duration are set in
// `parse`, the others in the options struct or the demo preset, so a changed default must be
// changed here as well.
const char* const kUsage =
    "Usage: orvik-synth [OPTIONS] OUTPUT\n"
    "       orvik-synth --demo OUTPUT\n"
    "Writes a synthetic instrument recording (HDF5) to OUTPUT.\n"
    "\n"
    "Layout\n"
    "  --cards N              top-level groups \"Card 1\"..\"Card N\" (default 2)\n"
    "  --channels N           channel groups ch1..chN per card (default 4)\n"
    "  --dio                  add a digital channel DIO1 (int32 bit patterns) to every card\n"
    "  --no-cjc               leave out the cold-junction context datasets\n"
    "  --extendible           chunked, extendible datasets instead of fixed-size ones\n"
    "Samples\n"
    "  --float                float32 samples (IF_MEAS_FLOAT32, default)\n"
    "  --int32                int32 fixed-point samples with 24 fraction bits (IF_MEAS_INT32)\n"
    "  --rate R               samples per second (default 10000)\n"
    "  --record-samples N     samples per record, 1 to 65535 (default 1000)\n"
    "  --duration SECONDS     length of every channel (default 5)\n"
    "  --samples N            samples per channel, instead of --duration\n"
    "  --total N              samples over all channels, instead of --duration\n"
    "                         (counts take a K, M or G suffix: 16M is 16000000; every channel\n"
    "                         is rounded up to whole records)\n"
    "Time stamps\n"
    "  --aligned              every channel shares the start and the rate (default)\n"
    "  --interleaved          every channel slightly off in start and rate, so that\n"
    "                         almost no two channels share a time stamp\n"
    "  --start S[.FRACTION]   time of the first sample in Unix seconds\n"
    "                         (default 1767225600, 2026-01-01 00:00:00 UTC)\n"
    "Other\n"
    "  --seed N               seed of the signals' noise and events (default 1)\n"
    "  --demo                 the demo recording: Card 1 and Card 2 with four channels each\n"
    "                         (one of them DIO1), 5 s at 10 kS/s, int32, cold junction;\n"
    "                         other options are not allowed with it\n"
    "  --quiet                no summary line\n"
    "  -h, --help             this text\n"
    "  --version              the version\n";

// A type of its own lets `main` answer command-line mistakes with the usage text, while errors
// during writing get only a message.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a decimal count with an optional suffix, so "16M" becomes 16 times 1000000.
std::uint64_t parseCount(const std::string& option, const std::string& text) {
    std::uint64_t scale = 1;
    std::string digits = text;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k': case 'K': scale = 1000; break;
        case 'm': case 'M': scale = 1000000; break;
        case 'g': case 'G': scale = 1000000000; break;
        default: break;
        }
        // Only a recognised suffix is removed; other trailing letters stay and fail the digit
        // check.
        if (scale != 1) digits.pop_back();
    }
    // The digit check comes first because strtoull would accept leading blanks and signs, and turn
    // "-1" into a huge number. A lone "K" ends up empty and is refused as well.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option + ": not a count: '" + text + "'");
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    // Dividing the limit avoids overflowing the product: "20000000000G" is refused because
    // 20000000000 exceeds 18446744073.
    if (errno == ERANGE || value > std::numeric_limits<std::uint64_t>::max() / scale)
        throw UsageError(option + ": too large: '" + text + "'");
    return value * scale;
}

double parsePositive(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer catches trailing text, so "1e4" is accepted and "5s" is not. The negated
    // comparison also rejects NaN, and the last test rejects infinity.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(value > 0) || !std::isfinite(value))
        throw UsageError(option + ": not a positive number: '" + text + "'");
    return value;
}

// Whole seconds plus up to twelve fraction digits, taken exactly as picoseconds.
recwriter::TimeStamp parseStart(const std::string& text) {
    const auto dot = text.find('.');
    // Without a dot the position is npos, and substr then returns the whole text.
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Builds the error without throwing it, so the three checks below share one message.
    const auto bad = [&] { return UsageError("--start: not a time in Unix seconds: '" + text + "'"); };
    // Ten digits are enough for the largest 32-bit second and keep strtoull far from overflow; the
    // exact limit is tested after conversion.
    if (whole.empty() || whole.size() > 10 || whole.find_first_not_of("0123456789") != std::string::npos) throw bad();
    if (fraction.size() > 12 || fraction.find_first_not_of("0123456789") != std::string::npos) throw bad();
    const unsigned long long seconds = std::strtoull(whole.c_str(), nullptr, 10);
    if (seconds > std::numeric_limits<std::uint32_t>::max()) throw bad();
    std::uint64_t picos = 0;
    // Runs twelve times whatever the length, padding with zeros: "25" becomes 250000000000 ps, a
    // quarter of a second. No floating point is involved, so no digit is lost.
    for (std::size_t i = 0; i < 12; ++i) picos = picos * 10 + (i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0);
    return recwriter::TimeStamp::at(static_cast<std::uint32_t>(seconds), picos);
}

int positiveInt(const std::string& option, const std::string& text, std::uint64_t max) {
    const std::uint64_t value = parseCount(option, text);
    if (value == 0 || value > max) throw UsageError(option + ": must be from 1 to " + std::to_string(max));
    // The cast fits as long as callers pass a maximum within int; those here go up to 65535.
    return static_cast<int>(value);
}

// When `help` is set, parsing stopped early and the options may be incomplete, so it must be
// tested before they are used.
struct Command {
    recwriter::SynthOptions options;
    bool help = false;
    bool quiet = false;
};

Command parse(int argc, char** argv) {
    Command cmd;
    auto& o = cmd.options;
    int cards = 2, channels = 4;
    bool dio = false, demo = false, layoutOptions = false;
    double duration = 5.0;
    // Optional values tell an absent option from an explicit 0, which is refused at the end of
    // parsing.
    std::optional<std::uint64_t> samples, total;
    std::string output;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. It takes the
        // next argument even if that begins with a dash.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            cmd.help = true;
            return cmd;
        }
        if (arg == "--version") {
            std::printf("orvik-synth %s\n", ORVIK_VERSION);
            std::exit(0);
        }
        if (arg == "--demo") {
            demo = true;
            continue;
        }
        if (arg == "--quiet") {
            cmd.quiet = true;
            continue;
        }
        // `--demo` and `--quiet` have left the loop body by now, so `--quiet` may go with
        // `--demo`. Any other long option is noted here and judged after the loop, which makes the
        // order of arguments irrelevant.
        layoutOptions = layoutOptions || arg.rfind("--", 0) == 0;
        // A repeated option overwrites the earlier one. Unknown dashed arguments are refused
        // before the path case is reached, but a lone "-" counts as a path.
        if (arg == "--cards") cards = positiveInt(arg, value(), 10000);
        else if (arg == "--channels") channels = positiveInt(arg, value(), 10000);
        else if (arg == "--dio") dio = true;
        else if (arg == "--no-cjc") o.coldJunction = false;
        else if (arg == "--extendible") o.extendible = true;
        else if (arg == "--float") o.sampleType = recwriter::SampleType::Float32;
        else if (arg == "--int32") o.sampleType = recwriter::SampleType::Int32;
        else if (arg == "--rate") o.rate = parsePositive(arg, value());
        else if (arg == "--record-samples") o.samplesPerRecord = static_cast<std::uint32_t>(positiveInt(arg, value(), 65535));
        else if (arg == "--duration") duration = parsePositive(arg, value());
        else if (arg == "--samples") samples = parseCount(arg, value());
        else if (arg == "--total") total = parseCount(arg, value());
        else if (arg == "--aligned") o.interleaved = false;
        else if (arg == "--interleaved") o.interleaved = true;
        else if (arg == "--start") o.start = parseStart(value());
        else if (arg == "--seed") o.seed = parseCount(arg, value());
        else if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg);
        else if (output.empty()) output = arg;
        else throw UsageError("more than one output path");
    }
    if (output.empty()) throw UsageError("no output path");
    if (demo) {
        if (layoutOptions) throw UsageError("--demo takes no other options");
        // Replaces all recording options at once; `quiet` lies outside them and survives.
        cmd.options = recwriter::demoOptions(output);
        return cmd;
    }
    if (samples && total) throw UsageError("--samples and --total exclude each other");
    o.path = output;
    // Built after the loop because the card count, channel count and `--dio` can come in any
    // order.
    o.cards = recwriter::standardCards(cards, channels, dio);
    // The digital channel counts too: 2 cards with 4 channels and `--dio` make 10 channels.
    const std::uint64_t channelCount = static_cast<std::uint64_t>(cards) * static_cast<std::uint64_t>(channels + (dio ? 1 : 0));
    // A total is divided rounding up, so 1001 samples over 10 channels give 101 each. The duration
    // applies only when neither count was given.
    if (samples) o.samplesPerChannel = *samples;
    else if (total) o.samplesPerChannel = (*total + channelCount - 1) / channelCount;
    else o.samplesPerChannel = static_cast<std::uint64_t>(std::ceil(duration * o.rate));
    if (o.samplesPerChannel == 0) throw UsageError("a recording needs at least one sample per channel");
    return cmd;
}

}  // namespace

int main(int argc, char** argv) {
    Command cmd;
    try {
        cmd = parse(argc, argv);
    } catch (const UsageError& e) {
        // Usage goes to stderr after a mistake, but to stdout when asked for with `--help`.
        std::fprintf(stderr, "orvik-synth: %s\n\n%s", e.what(), kUsage);
        return 1;
    }
    if (cmd.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // HDF5 prints its error stack to stderr by default; turning that off before the first call
    // leaves just the one-line messages below.
    H5::Exception::dontPrint();
    const auto begin = std::chrono::steady_clock::now();
    recwriter::SynthSummary summary;
    try {
        summary = recwriter::writeSyntheticRecording(cmd.options);
    } catch (const H5::Exception& e) {
        std::fprintf(stderr, "orvik-synth: %s: %s\n", cmd.options.path.c_str(), e.getCDetailMsg());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-synth: %s: %s\n", cmd.options.path.c_str(), e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    if (!cmd.quiet) {
        struct stat st {};
        // The file has been closed by now, so the size is final. If stat fails, the summary shows
        // 0.0 MB rather than turning a finished recording into an error.
        const double megabytes = stat(cmd.options.path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
        // The casts match %llu, since a 64-bit count may be a different integer type on some
        // platforms.
        std::printf("%s: %llu channels, %llu samples in %llu sample and %llu context records, %.1f MB, %.2f s\n",
                    cmd.options.path.c_str(), static_cast<unsigned long long>(summary.channels),
                    static_cast<unsigned long long>(summary.samples),
                    static_cast<unsigned long long>(summary.sampleRecords),
                    static_cast<unsigned long long>(summary.contextRecords), megabytes, seconds);
    }
    return 0;
}
