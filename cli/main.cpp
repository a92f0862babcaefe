// orvik-convert: writes the data and metadata CSV files of instrument recordings, byte for byte
// as the viewer exports them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/convert.h"
#include "common/interrupt_cleanup.h"
#include "common/orvik_error.h"
#include "common/program_folder.h"
#include "common/progress_text.h"
#include "export/save_file.h"
#include "import/reader_process.h"

namespace {

const char* const kUsage =
    "Usage: orvik-convert [--data FILE] [--metadata FILE] [--format csv|parquet]\n"
    "                     [--stats FILE [--from SECONDS] [--to SECONDS]]\n"
    "                     [--float-digits shortest|6] [--time-ns] [--jobs N] [-q|--quiet]\n"
    "                     [-v|--verbose] [--derive NAME=EXPR]... [--derive-own-samples]\n"
    "                     INPUT...\n"
    "Converts instrument recordings (HDF5) to CSV files as the viewer exports them, or the data\n"
    "to Parquet.\n"
    "\n"
    "  --data FILE      write the data (time and channel values) to FILE: Parquet when FILE ends\n"
    "                   in .parquet, CSV otherwise\n"
    "  --metadata FILE  write the metadata CSV (attributes of the groups) to FILE\n"
    "                   FILE '-' is standard output (for one of the two files only; CSV unless\n"
    "                   --format parquet)\n"
    "  --format F       write the data as F (csv or parquet) whatever its name; with neither\n"
    "                   --data nor --metadata, parquet names the data files .parquet\n"
    "  --stats FILE     write each channel's statistics to FILE, one row per channel (Parquet\n"
    "                   when FILE ends in .parquet, CSV otherwise):\n"
    "                   channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,\n"
    "                   first_time,last,last_time,rising,falling\n"
    "                   count is of values that are not NaN; NaN is skipped by every statistic;\n"
    "                   digital channels get rising and falling (steps up and down between\n"
    "                   successive values) instead of mean, rms and std (population standard\n"
    "                   deviation); values and times are written as in the data CSV\n"
    "  --from SECONDS, --to SECONDS\n"
    "                   the statistics of the rows from/to SECONDS after the first row only\n"
    "                   (both included)\n"
    "  --float-digits shortest|6\n"
    "                   CSV values with six significant digits, as the viewer shows them (6, the\n"
    "                   default), or as the shortest text that reads back as the same value\n"
    "                   (shortest)\n"
    "  --time-ns        Parquet data gets a second column time_ns after Time: the same time\n"
    "                   stamps as integer nanoseconds since 1970 (UTC), for readers such as\n"
    "                   DuckDB that read Time only to the microsecond\n"
    "  --jobs N         convert up to N INPUTs at the same time (default 1)\n" ORVIK_DERIVE_OPTIONS_HELP
    "  -q, --quiet      no progress line on standard error\n"
    "  -v, --verbose    after a failure to read an INPUT, also print HDF5's own error stack\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               every argument after it is an INPUT, even one that starts with '-'\n"
    "An option's value may also follow it after an equals sign: --jobs=4.\n"
    "\n"
    "With neither --data nor --metadata (nor --stats), both files are written next to each\n"
    "INPUT, named after it: its .h5, .hdf or .hdf5 suffix replaced by .csv and by\n"
    "_metadata.csv; each INPUT must then end in one of these suffixes. --data, --metadata and\n"
    "--stats take exactly one INPUT, whatever its name; --stats alone writes only the\n"
    "statistics.\n"
    "\n" ORVIK_DERIVE_HELP_SECTION
    "\n"
    "On a terminal, a progress line on standard error shows the stage, how far it is, the rate\n"
    "through the INPUT in MB/s and the time left (with --jobs 1).\n"
    "\n"
    "Outputs are written all or none: existing files are replaced only when every output of\n"
    "the run is complete, and when any INPUT or output fails no file of the run is kept (and\n"
    "the conversions still to do are not done). A run ended by Ctrl+C, SIGTERM or SIGHUP leaves\n"
    "no file behind.\n"
    "Devices, FIFOs and descriptors of this process (/dev/stdout) are written through.\n"
    "\n"
    "Exit status: 0 when every INPUT was converted, 1 when an INPUT could not be read or an\n"
    "output not written, 2 for a usage error.\n";

struct UsageError {
    std::string message;
};

struct Options {
    ConvertTargets targets;
    const TableFormat* format = nullptr;  // as --format named it
    bool shortestFloats = false;
    bool timeNanos = false;
    unsigned jobs = 1;
    bool quiet = false;
    bool verbose = false;
    std::vector<std::string> inputs;
};

bool optionValue(const std::string& arg, const char* name, int& i, int argc, char** argv,
                 std::string& value) {
    const std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) == 0) {
        value = arg.substr(prefix.size());
    } else if (arg == name) {
        if (i + 1 >= argc) throw UsageError{std::string("option ") + name + " needs a FILE"};
        value = argv[++i];
    } else {
        return false;
    }
    if (value.empty()) throw UsageError{std::string("option ") + name + " needs a FILE"};
    return true;
}

// --stats FILE, --from SECONDS and --to SECONDS; false for any other argument.
bool statsOption(const std::string& arg, int& i, int argc, char** argv, Options& o) {
    if (optionValue(arg, "--stats", i, argc, argv, o.targets.stats)) return true;
    for (const char* name : {"--from", "--to"}) {
        std::string value;
        try {
            if (!optionValue(arg, name, i, argc, argv, value)) continue;
        } catch (const UsageError&) {
            throw UsageError{std::string("option ") + name + " needs a number of seconds"};
        }
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (*end != '\0' || !std::isfinite(seconds))
            throw UsageError{std::string(name) + " takes a number of seconds, not " + value};
        (name[2] == 'f' ? o.targets.statsFrom : o.targets.statsTo) = seconds;
        return true;
    }
    return false;
}

// What --stats, --from and --to refuse once every option is read.
void checkStatsOptions(const Options& o) {
    const ConvertTargets& t = o.targets;
    if ((t.statsFrom || t.statsTo) && t.stats.empty()) throw UsageError{"--from and --to apply to --stats"};
    if (t.statsFrom && t.statsTo && *t.statsFrom > *t.statsTo) throw UsageError{"--from is after --to"};
    if (t.stats.empty()) return;
    if (t.stats == "-" && (t.data == "-" || t.metadata == "-"))
        throw UsageError{"only one of the files can go to standard output"};
}

// The Parquet format whose files get the time_ns column.
const TableFormat& parquetWithTimeNanos() {
    static const TableFormat format = [] {
        TableFormat f = *formatNamed("parquet");
        f.make = [](QIODevice& device, const SinkOptions& options) {
            SinkOptions with = options;
            with.timeNanosColumn = true;
            return formatNamed("parquet")->make(device, with);
        };
        return f;
    }();
    return format;
}

bool takeDerive(const std::string& arg, int& i, int argc, char** argv, DeriveOptions& options) {
    try {
        return takeDeriveOption(arg, i, argc, argv, options);
    } catch (const DeriveUsageError& e) {
        throw UsageError{e.what()};
    }
}

ConvertTargets targetsFor(const Options& o, bool named, const std::string& input) {
    if (named) return o.targets;
    ConvertTargets t = defaultTargets(input, o.format ? *o.format : tableFormats().front());
    t.shortestFloats = o.shortestFloats;
    t.derive = o.targets.derive;
    return t;
}

Options parse(int argc, char** argv) {
    Options o;
    std::string value;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            o.inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o.verbose = true;
        } else if (arg == "--time-ns") {
            o.timeNanos = true;
        } else if (takeDerive(arg, i, argc, argv, o.targets.derive)) {
        } else if (statsOption(arg, i, argc, argv, o)) {
        } else if (optionValue(arg, "--data", i, argc, argv, o.targets.data) ||
                   optionValue(arg, "--metadata", i, argc, argv, o.targets.metadata)) {
        } else if (optionValue(arg, "--format", i, argc, argv, value)) {
            o.format = formatNamed(value);
            if (!o.format) throw UsageError{"--format is " + formatNames() + ", not " + value};
        } else if (optionValue(arg, "--float-digits", i, argc, argv, value)) {
            if (value == "shortest")
                o.shortestFloats = true;
            else if (value == "6")
                o.shortestFloats = false;
            else
                throw UsageError{"--float-digits is shortest or 6, not " + value};
        } else if (optionValue(arg, "--jobs", i, argc, argv, value)) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 1024 || value[0] == '-')
                throw UsageError{"--jobs takes a number from 1 to 1024"};
            o.jobs = unsigned(n);
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    if (o.inputs.empty()) throw UsageError{"no INPUT given"};
    checkStatsOptions(o);
    const bool named = !o.targets.data.empty() || !o.targets.metadata.empty() || !o.targets.stats.empty();
    if (named && o.inputs.size() > 1)
        throw UsageError{"--data, --metadata and --stats take exactly one INPUT"};
    if (named && o.targets.data.empty() && !o.targets.derive.definitions.empty())
        throw UsageError{"--derive adds columns to the data: give --data FILE too"};
    if (o.targets.data == "-" && o.targets.metadata == "-")
        throw UsageError{"only one of the two files can go to standard output"};
    o.targets.format = o.format ? o.format : &formatOfName(o.targets.data);
    o.targets.shortestFloats = o.shortestFloats;
    if (o.timeNanos) {
        const TableFormat* parquet = formatNamed("parquet");
        if ((named ? o.targets.format : o.format) != parquet || (named && o.targets.data.empty()))
            throw UsageError{
                "--time-ns adds a column to Parquet data: give --format parquet or a .parquet --data FILE"};
        (named ? o.targets.format : o.format) = &parquetWithTimeNanos();
    }
    if (o.shortestFloats && (!o.targets.format->textValues || (!named && o.format && !o.format->textValues)))
        throw UsageError{"--float-digits applies to CSV; Parquet keeps every value exactly"};

    // Paths are compared as the files they reach, links followed: a link, a linked folder or
    // /dev/stdout redirected into an input must not overwrite it.
    std::vector<FileKey> inputs;
    for (const std::string& input : o.inputs)
        if (const auto key = inputKey(input)) inputs.push_back(*key);
    std::vector<FileKey> outputs;
    for (const std::string& input : o.inputs) {
        const ConvertTargets t = targetsFor(o, named, input);
        if (!named && t.data.empty())
            throw UsageError{
                input + ": no .h5, .hdf or .hdf5 suffix to name the outputs after; use --data or --metadata"};
        for (const std::string& out : {t.data, t.metadata, t.stats}) {
            if (out.empty()) continue;
            FileKey key;
            try {
                key = resolveOutput(out).key;
            } catch (const OrvikError&) {
                continue;  // reported when the output is opened
            }
            const std::string name = out == "-" ? std::string("standard output") : out;
            if (std::find(inputs.begin(), inputs.end(), key) != inputs.end())
                throw UsageError{name + " is an INPUT; it would be overwritten"};
            if (std::find(outputs.begin(), outputs.end(), key) != outputs.end())
                throw UsageError{name + " would be written twice"};
            outputs.push_back(key);
        }
    }
    return o;
}

// Everything after the input's own name: the HDF5 path and the reason, or the output's message.
std::string describe(const OrvikError& e, const std::string& input) {
    if (e.file() != input) return e.message();
    return OrvikError(e.reason(), {}, e.objectPath()).message();
}

// The line on a terminal: stage, percentage, and once the stage has moved the rate through the
// input and the time left (progressText), redrawn when the percentage or the stage changes.
class ProgressLine {
public:
    ProgressLine(bool enabled, const std::string& input) : enabled_(enabled), input_(input) {
        struct stat st {};
        if (enabled_ && ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            inputBytes_ = std::uint64_t(st.st_size);
    }
    ~ProgressLine() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }
    void operator()(const char* stage, double fraction) {
        if (!enabled_) return;
        const int percent = int(fraction * 100);
        const auto now = std::chrono::steady_clock::now();
        if (stage != lastStage_)
            stageStart_ = now;
        else if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        lastStage_ = stage;
        shown_ = true;
        const double seconds = std::chrono::duration<double>(now - stageStart_).count();
        std::fprintf(stderr, "\r\033[Korvik-convert: %s: %s", input_.c_str(),
                     progressText(stage, fraction, seconds, inputBytes_).c_str());
        std::fflush(stderr);
    }

private:
    bool enabled_;
    std::string input_;
    std::optional<std::uint64_t> inputBytes_;
    bool shown_ = false;
    int lastPercent_ = -1;
    const char* lastStage_ = nullptr;
    std::chrono::steady_clock::time_point stageStart_;
};

// --help or --version anywhere before "--": what they print, and 0; -1 when neither is given.
int answerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orvik-convert %s\n", ORVIK_VERSION);
            return 0;
        }
    }
    return -1;
}

// One run of the converter: every output resolved before any conversion, the INPUTs converted by
// up to --jobs threads, and the outputs kept only when every INPUT converted.
class ConversionRun {
public:
    explicit ConversionRun(const Options& options)
        : options_(options),
          named_(!options.targets.data.empty() || !options.targets.metadata.empty() ||
                 !options.targets.stats.empty()),
          // With several conversions at once their progress lines would overwrite each other.
          showProgress_(!options.quiet && isatty(STDERR_FILENO) && options.jobs == 1),
          added_(options.inputs.size()),
          addFailures_(options.inputs.size()) {
        // A path that cannot be written is found before a long read. Each output is opened only
        // when its conversion starts, so that the number of INPUTs is not bounded by the
        // descriptors a process may hold.
        for (std::size_t i = 0; i < options_.inputs.size(); ++i) {
            try {
                added_[i] = addOutputs(targetsFor(options_, named_, options_.inputs[i]), outputs_);
            } catch (const OrvikError& e) {
                addFailures_[i] = describe(e, options_.inputs[i]);
            }
        }
    }

    // Converts every INPUT and keeps the outputs, or none of them; the exit status.
    int convertAll() {
        std::vector<std::thread> jobs;
        for (unsigned j = 1; j < std::min<std::size_t>(options_.jobs, options_.inputs.size()); ++j)
            jobs.emplace_back([this] { convertNext(); });
        convertNext();
        for (std::thread& job : jobs) job.join();
        if (status_ != 0) {
            if (options_.inputs.size() > 1)
                std::fprintf(stderr,
                             "orvik-convert: no output file of this run was kept, since not every INPUT "
                             "converted\n");
            return status_.load();  // the set discards what it staged
        }
        try {
            outputs_.commit();
        } catch (const OrvikError& e) {
            std::fprintf(stderr, "orvik-convert: %s\n", e.message().c_str());
            return 1;
        }
        return 0;
    }

private:
    // One job: takes the next INPUT until none is left or one has failed. Once one INPUT has
    // failed nothing of the run is kept: no conversion starts after that and those under way stop.
    void convertNext() {
        for (std::size_t i; !failed_ && (i = next_.fetch_add(1)) < options_.inputs.size();) {
            if (i + options_.jobs < options_.inputs.size()) {
                try {
                    ReaderProcess::startAhead();
                } catch (const OrvikError&) {
                    // That conversion starts its own reader then, and reports it if it cannot.
                }
            }
            std::string failure = addFailures_[i];
            bool usage = false;
            if (failure.empty() && convert(i, failure, usage)) continue;
            status_ = usage ? 2 : 1;
            failed_ = true;
            report(options_.inputs[i], failure);
        }
    }

    // Converts INPUT i: true when it converted or stopped because another failed; otherwise the
    // failure's text, and whether it is a usage error.
    bool convert(std::size_t i, std::string& failure, bool& usage) {
        const std::string& input = options_.inputs[i];
        try {
            ProgressLine progress(showProgress_, input);
            convertRecording(
                input, targetsFor(options_, named_, input), added_[i],
                [&](const char* stage, double f) { progress(stage, f); }, [this] { return failed_.load(); });
            return true;
        } catch (const CancelledError&) {
            if (options_.verbose) {
                const std::lock_guard<std::mutex> lock(reporting_);
                std::fprintf(stderr, "orvik-convert: %s: stopped, since another INPUT failed\n",
                             input.c_str());
            }
            return true;
        } catch (const OrvikError& e) {
            failure = describe(e, input);
        } catch (const DeriveUsageError& e) {
            // The columns --derive names are known once the recording is open.
            failure = e.what();
            usage = true;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        return false;
    }

    void report(const std::string& input, const std::string& failure) {
        const std::string stack = options_.verbose ? lastReaderErrorStack() : std::string();
        const std::lock_guard<std::mutex> lock(reporting_);
        std::fprintf(stderr, "orvik-convert: %s: %s\n", input.c_str(), failure.c_str());
        if (!stack.empty()) std::fprintf(stderr, "HDF5 error stack:\n%s", stack.c_str());
    }

    const Options& options_;
    const bool named_;
    const bool showProgress_;
    OutputSet outputs_;
    std::vector<ConvertOutputs> added_;
    std::vector<std::string> addFailures_;
    std::atomic<int> status_{0};
    std::atomic<bool> failed_{false};
    std::atomic<std::size_t> next_{0};
    std::mutex reporting_;
};

}  // namespace

int main(int argc, char** argv) {
    recordProgramArgument(argv[0]);
    // Ctrl+C, a scheduler's SIGTERM or a closed terminal leave no staged file behind.
    installInterruptCleanup();
    std::setlocale(LC_ALL, "");  // file names in the user's encoding
    const int answered = answerInfoOption(argc, argv);
    if (answered >= 0) return answered;

    Options options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orvik-convert: %s\n\n%s", e.message.c_str(), kUsage);
        return 2;
    }

    // The readers of the first conversions start now, beside the work below (and later each
    // while the conversion before its input runs): a small recording then waits for no start.
    try {
        ReaderProcess::startAhead(std::min<std::size_t>(options.jobs, options.inputs.size()));
    } catch (const OrvikError&) {
        // Each conversion tries again, and says why it cannot.
    }

    // A reader that goes away (`| head`) is a failed write like any other, so that the staged
    // files of the run are removed rather than left behind by a process killed mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    return ConversionRun(options).convertAll();
}
