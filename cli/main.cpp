// orvik-convert: writes the data and metadata CSV files of instrument recordings, byte for byte
// as the viewer exports them.
#include <H5Cpp.h>
#include <unistd.h>

#include <QFileInfo>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "import/orvik_error.h"

namespace {

const char* const kUsage =
    "Usage: orvik-convert [--data FILE] [--metadata FILE] [--quiet] INPUT...\n"
    "Converts instrument recordings (HDF5) to CSV files as the viewer exports them.\n"
    "\n"
    "  --data FILE      write the data CSV (time and channel values) to FILE\n"
    "  --metadata FILE  write the metadata CSV (attributes of the groups) to FILE\n"
    "                   FILE '-' is standard output (for one of the two files only)\n"
    "  --quiet          no progress line on standard error\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "With neither --data nor --metadata, both files are written next to each INPUT, named\n"
    "after it: its .h5, .hdf or .hdf5 suffix replaced by .csv and by _metadata.csv; each INPUT\n"
    "must then end in one of these suffixes. --data and --metadata take exactly one INPUT,\n"
    "whatever its name.\n"
    "\n"
    "An existing output file is replaced only when its new content is complete; a failed\n"
    "conversion leaves no output file behind.\n"
    "\n"
    "Exit status: 0 when every INPUT was converted, 1 when an INPUT could not be read or an\n"
    "output not written, 2 for a usage error.\n";

struct UsageError {
    std::string message;
};

struct Options {
    ConvertTargets targets;
    bool quiet = false;
    std::vector<std::string> inputs;
};

bool optionValue(const std::string& arg, const char* name, int& i, int argc, char** argv, std::string& value) {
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

std::string absolute(const std::string& path) {
    return QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath().toStdString();
}

Options parse(int argc, char** argv) {
    Options o;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            o.inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (optionValue(arg, "--data", i, argc, argv, o.targets.data) ||
                   optionValue(arg, "--metadata", i, argc, argv, o.targets.metadata)) {
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    if (o.inputs.empty()) throw UsageError{"no INPUT given"};
    const bool named = !o.targets.data.empty() || !o.targets.metadata.empty();
    if (named && o.inputs.size() > 1) throw UsageError{"--data and --metadata take exactly one INPUT"};
    if (o.targets.data == "-" && o.targets.metadata == "-")
        throw UsageError{"only one of the two files can go to standard output"};

    std::set<std::string> outputs;
    std::set<std::string> inputs;
    for (const std::string& input : o.inputs) inputs.insert(absolute(input));
    for (const std::string& input : o.inputs) {
        const ConvertTargets t = named ? o.targets : defaultTargets(input);
        if (!named && t.data.empty())
            throw UsageError{input + ": no .h5, .hdf or .hdf5 suffix to name the outputs after; use --data or --metadata"};
        for (const std::string& out : {t.data, t.metadata}) {
            if (out.empty() || out == "-") continue;
            if (inputs.count(absolute(out))) throw UsageError{out + " is an INPUT; it would be overwritten"};
            if (!outputs.insert(absolute(out)).second) throw UsageError{out + " would be written twice"};
        }
    }
    return o;
}

// Everything after the input's own name: the HDF5 path and the reason, or the output's message.
std::string describe(const OrvikError& e, const std::string& input) {
    if (e.file() != input) return e.message();
    return OrvikError(e.reason(), {}, e.objectPath()).message();
}

class ProgressLine {
public:
    ProgressLine(bool enabled, const std::string& input) : enabled_(enabled), input_(input) {}
    ~ProgressLine() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }
    void operator()(const char* stage, double fraction) {
        if (!enabled_) return;
        const int percent = int(fraction * 100);
        if (percent == lastPercent_ && stage == lastStage_) return;
        lastPercent_ = percent;
        lastStage_ = stage;
        shown_ = true;
        std::fprintf(stderr, "\r\033[Korvik-convert: %s: %s %d%%", input_.c_str(), stage, percent);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    std::string input_;
    bool shown_ = false;
    int lastPercent_ = -1;
    const char* lastStage_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");  // file names in the user's encoding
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

    Options options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orvik-convert: %s\n\n%s", e.message.c_str(), kUsage);
        return 2;
    }

    H5::Exception::dontPrint();
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO);
    const bool named = !options.targets.data.empty() || !options.targets.metadata.empty();
    int status = 0;
    for (const std::string& input : options.inputs) {
        try {
            ProgressLine progress(showProgress, input);
            convertRecording(input, named ? options.targets : defaultTargets(input),
                             [&](const char* stage, double f) { progress(stage, f); });
        } catch (const OrvikError& e) {
            std::fprintf(stderr, "orvik-convert: %s: %s\n", input.c_str(), describe(e, input).c_str());
            status = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvik-convert: %s: %s\n", input.c_str(), e.what());
            status = 1;
        }
    }
    return status;
}
