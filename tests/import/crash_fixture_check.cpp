// crash_fixture_check [RUNS]: writes every crashing recording to a temporary folder and reads each
// RUNS times (default 1) in a child process of its own, as the import does, reporting how each
// child ended: the signal that killed it, or its exit status with the sanitizer's report when it
// made one. Exits 0 when every read of every recording crashed.
#include <H5Cpp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <string>

#include "import/recording_reader.h"
#include "tests/fixture_writer.h"
#include "tests/import/crashing_recordings.h"

namespace {

// Exit statuses of a child that returned from the read.
constexpr int kReadWithoutError = 0;
constexpr int kReadRefused = 3;
constexpr int kChildFailed = 4;

// Reads the recording in this (child) process with stderr sent to errorsPath, and never returns.
[[noreturn]] void readInChild(const std::string& path, const std::string& errorsPath) {
    const int errors = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0) ::_exit(kChildFailed);
    ::close(errors);
    int status = kReadWithoutError;
    try {
        // The Recording is destroyed at the end of the statement, as after a finished import.
        readRecording(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "refused: %s\n", e.what());
        status = kReadRefused;
    }
    std::fflush(stderr);
    ::_exit(status);
}

std::string signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGFPE: return "SIGFPE";
        case SIGBUS: return "SIGBUS";
        case SIGABRT: return "SIGABRT";
        case SIGILL: return "SIGILL";
        case SIGKILL: return "SIGKILL";
        default: return "signal";
    }
}

// The first line of the child's stderr containing all of the given texts, without its leading
// blanks, or "".
std::string firstLine(const std::string& errorsPath, std::initializer_list<const char*> texts) {
    std::ifstream in(errorsPath);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const char* text : texts) all = all && line.find(text) != std::string::npos;
        if (all) return line.substr(line.find_first_not_of(' '));
    }
    return {};
}

// The sanitizer's headline without its process number, the first stack frame inside HDF5 and,
// when that one has no name (a static function), the first that has one.
std::string sanitizerReport(const std::string& errorsPath) {
    std::string headline = firstLine(errorsPath, {"ERROR: AddressSanitizer"});
    if (headline.empty()) return {};
    headline = headline.substr(headline.find("AddressSanitizer"));
    headline = headline.substr(0, headline.find(" (pc "));
    const std::string frame = firstLine(errorsPath, {"libhdf5"});
    if (frame.empty()) return headline;
    std::string report = headline + "\n      first HDF5 frame: " + frame;
    if (frame.find(" in ") == std::string::npos) {
        const std::string named = firstLine(errorsPath, {"libhdf5", " in H5"});
        if (!named.empty()) report += "\n      first named HDF5 frame: " + named;
    }
    return report;
}

struct Outcome {
    bool crashed = false;
    std::string text;
};

Outcome readOnce(const std::string& path, const std::string& errorsPath) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) return {false, std::string("fork failed: ") + std::strerror(errno)};
    if (child == 0) readInChild(path, errorsPath);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {false, std::string("waitpid failed: ") + std::strerror(errno)};
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return {sig == SIGSEGV || sig == SIGFPE || sig == SIGBUS || sig == SIGABRT,
                "killed by signal " + std::to_string(sig) + " (" + signalName(sig) + ")"};
    }
    const int code = WEXITSTATUS(status);
    if (code == kReadWithoutError) return {false, "read without error"};
    if (code == kReadRefused) return {false, firstLine(errorsPath, {"refused: "})};
    if (code == kChildFailed) return {false, "the child could not set up its stderr"};
    const std::string report = sanitizerReport(errorsPath);
    if (!report.empty()) return {true, "exited with status " + std::to_string(code) + ": " + report};
    return {false, "exited with status " + std::to_string(code)};
}

}  // namespace

int main(int argc, char** argv) {
    // --write DIR: only writes the recordings into DIR, to be tried with the programs.
    if (argc == 3 && std::string(argv[1]) == "--write") {
        for (const fixture::CrashingRecording& recording : fixture::crashingRecordings())
            recording.write(std::string(argv[2]) + "/" + recording.name + ".h5");
        return 0;
    }
    int runs = 1;
    if (argc > 2 || (argc == 2 && (runs = std::atoi(argv[1])) < 1)) {
        std::fprintf(stderr, "usage: %s [RUNS] | --write DIR\n", argv[0]);
        return 2;
    }
    H5::Exception::dontPrint();
    fixture::TempDir dir;
    bool allCrashed = true;
    for (const fixture::CrashingRecording& recording : fixture::crashingRecordings()) {
        const std::string path = dir.file(recording.name + ".h5");
        const std::string errorsPath = dir.file(recording.name + ".stderr");
        try {
            recording.write(path);
        } catch (const std::exception& e) {
            std::printf("%s: cannot be written: %s\n", recording.name.c_str(), e.what());
            allCrashed = false;
            continue;
        }
        struct stat info {};
        ::stat(path.c_str(), &info);
        std::printf("%s (%lld bytes): %s\n", recording.name.c_str(), static_cast<long long>(info.st_size),
                    recording.description.c_str());
        int crashes = 0;
        std::string last;
        for (int run = 0; run < runs; ++run) {
            const Outcome outcome = readOnce(path, errorsPath);
            if (outcome.crashed) ++crashes;
            // Every different way a run ended is shown once, in order.
            if (outcome.text != last) std::printf("    %s\n", outcome.text.c_str());
            last = outcome.text;
        }
        std::printf("    crashed in %d of %d runs\n", crashes, runs);
        if (crashes != runs) allCrashed = false;
    }
    std::fflush(stdout);
    return allCrashed ? 0 : 1;
}
