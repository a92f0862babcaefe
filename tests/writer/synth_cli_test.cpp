// Runs the orvik-synth program itself: exit statuses, messages and the files it leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <H5Cpp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fixture_writer.h"

namespace {

// What one run left behind: the exit status, or -1 if the shell did not exit normally, and the
// full text of both output streams.
struct SynthRun {
    int status;
    std::string out, err;
};

// Runs the program through the shell. The arguments are pasted in as they are, so the shell splits
// them and callers must put single quotes around paths. Each run overwrites the same two capture
// files in dir, which is why they are read before returning.
SynthRun synth(const fixture::TempDir& dir, const std::string& args) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const std::string command = std::string("'") + ORVIK_SYNTH_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
    // The result is a wait status and not an exit code, so it has to be unpacked with the
    // WIFEXITED and WEXITSTATUS macros below.
    const int raw = std::system(command.c_str());
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace

// Every refused command must exit with 1 and name its cause on the error stream; help is the one
// case that succeeds.
TEST(SynthProgram, ExitStatusAndMessages) {
    fixture::TempDir dir;
    const std::string out = "'" + dir.file("out.h5") + "'";
    struct Case {
        std::string args;
        int status;
        const char* errorContains;
    };
    const Case cases[] = {
        {"--help", 0, ""},
        {"", 1, "no output path"},
        {"--bogus " + out, 1, "unknown option --bogus"},
        {"--rate -5 " + out, 1, "--rate"},
        {"--rate", 1, "--rate needs a value"},
        {"--samples 12x " + out, 1, "not a count"},
        {"--samples 10 --total 10 " + out, 1, "exclude"},
        {"--record-samples 65536 " + out, 1, "--record-samples"},
        {"--start 1.5.5 " + out, 1, "--start"},
        {"--demo --cards 3 " + out, 1, "--demo"},
        {out + " " + out, 1, "more than one output path"},
        {"'" + dir.file("no/such/dir.h5") + "'", 1, "no/such/dir.h5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const SynthRun run = synth(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_NE(run.out.find("Usage: orvik-synth"), std::string::npos);
            EXPECT_EQ(run.err, "");
        } else {
            // Searching backwards from position 0 can match only at the very start, so the message
            // has to begin with the program name.
            EXPECT_EQ(run.err.rfind("orvik-synth: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.errorContains), std::string::npos) << run.err;
        }
    }
    // Many of the refused commands named this path, and none of them may have created it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.h5")));
}

TEST(SynthProgram, WritesWhatTheOptionsAsk) {
    fixture::TempDir dir;
    struct Case {
        std::string args;
        const char* dataset;
        hsize_t records;
    };
    // The second case shares its total between two channels: about 1000 samples each in records of
    // 300 need 4 records, the last one partly used. In the last case 0.25 s at 2000 per second is
    // 500 samples, which fit one record.
    const Case cases[] = {
        {"--demo", "Card 2/DIO1/IF_MEAS_INT32", 50},
        {"--cards 1 --channels 2 --total 2K --record-samples 300 --int32", "Card 1/ch2/IF_MEAS_INT32", 4},
        {"--cards 3 --channels 1 --samples 10 --record-samples 10 --interleaved --no-cjc --extendible",
         "Card 3/ch1/IF_MEAS_FLOAT32", 1},
        {"--channels 1 --duration 0.25 --rate 2000 --dio --start 1700000000.5 --seed 9", "Card 2/DIO1/IF_MEAS_INT32", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path = dir.file("f" + std::to_string(n++) + ".h5");
        const SynthRun run = synth(dir, c.args + " '" + path + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(path), std::string::npos);
        const H5::H5File file(path, H5F_ACC_RDONLY);
        EXPECT_EQ(file.openDataSet(c.dataset).getSpace().getSimpleExtentNpoints(), static_cast<hssize_t>(c.records));
    }
    // The fourth case wrote this file, the one with a start time given, so the order of the cases
    // matters here.
    const H5::H5File file(dir.file("f3.h5"), H5F_ACC_RDONLY);
    std::uint32_t firstSecond = 0;
    // A memory type with a single member makes HDF5 read just that member, so one 32-bit integer
    // is a large enough buffer.
    H5::CompType seconds(std::size_t{4});
    seconds.insertMember("TimeSeconds", 0, H5::PredType::NATIVE_UINT32);
    const H5::DataSet set = file.openDataSet("Card 1/ch1/IF_MEAS_FLOAT32");
    H5::DataSpace one = set.getSpace();
    const hsize_t start[1] = {0}, count[1] = {1};
    // The C++ interface takes the count before the start.
    one.selectHyperslab(H5S_SELECT_SET, count, start);
    set.read(&firstSecond, seconds, H5::DataSpace(1, count), one);
    EXPECT_EQ(firstSecond, 1700000000u);
}

// Success must leave both output streams empty, so the exit status is the only answer.
TEST(SynthProgram, QuietWritesNothingOnSuccess) {
    fixture::TempDir dir;
    const SynthRun run = synth(dir, "--quiet --cards 1 --channels 1 --samples 5 '" + dir.file("q.h5") + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}
