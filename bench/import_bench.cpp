// Reading recordings: the whole import (reader plus table) against a plain HDF5 read of the same
// sample datasets into a memory type that matches the file, the floor any import stands on.
#include <benchmark/benchmark.h>

#include <H5Cpp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "bench/process_memory.h"
#include "import/reader_process.h"
#include "import/recording_reader.h"
#include "tools/synthetic_recording.h"

namespace {


// 2 cards x 8 channels x samplesPerChannel float samples, 1,000 per record; written once per run.
const std::string& recording(std::uint64_t samplesPerChannel, bool interleaved) {
    static std::map<std::pair<std::uint64_t, bool>, std::string> files;
    auto& path = files[{samplesPerChannel, interleaved}];
    if (path.empty()) {
        path = "/tmp/orvik-bench-" + std::to_string(getpid()) + "-" + std::to_string(samplesPerChannel) +
               (interleaved ? "-i" : "-a") + ".h5";
        recwriter::SynthOptions options;
        options.path = path;
        options.cards = recwriter::standardCards(2, 8, false);
        options.samplesPerChannel = samplesPerChannel;
        options.interleaved = interleaved;
        options.coldJunction = false;
        recwriter::writeSyntheticRecording(options);
    }
    return path;
}

struct Cleanup {
    ~Cleanup() {
        for (auto s : {250000, 1000000, 4000000})
            for (auto i : {"-a", "-i"})
                std::remove(("/tmp/orvik-bench-" + std::to_string(getpid()) + "-" + std::to_string(s) + i + ".h5").c_str());
    }
} cleanup;

// The import in this process (in_reader 0) or through the reader process, whose table is mapped
// from its shared memory: started for the read (1, as the converter does) or ahead of it (2, as
// the viewer keeps one ready).
void BM_Import(benchmark::State& state) {
    const auto perChannel = static_cast<std::uint64_t>(state.range(0));
    const bool interleaved = state.range(1) != 0;
    const auto inReader = state.range(2);
    const std::string& path = recording(perChannel, interleaved);
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ReaderProcess> ready = inReader == 2 ? std::make_unique<ReaderProcess>() : nullptr;
        usleep(inReader == 2 ? 100000 : 0);  // as long as it takes to choose a file, at least
        state.ResumeTiming();
        // Timed until the recording is there; letting it go again comes with the next import.
        peak = bench::peakAdded([&] {
            Recording rec = inReader == 2 ? ready->read(path)
                            : inReader == 1 ? readRecordingInReader(path)
                                            : readRecording(path);
            benchmark::DoNotOptimize(rec.table.rowCount());
            state.PauseTiming();
        });
        state.ResumeTiming();
    }
    const double values = 16.0 * static_cast<double>(perChannel);
    state.counters["time_per_value"] =
        benchmark::Counter(values, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_bytes_per_value"] = static_cast<double>(peak) / values;
}
BENCHMARK(BM_Import)
    ->ArgNames({"per_channel", "interleaved", "in_reader"})
    ->ArgsProduct({{250000, 1000000, 4000000}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Every sample dataset read whole into a buffer whose type equals the stored one: no conversion.
void BM_PlainHdf5Read(benchmark::State& state) {
    const std::string& path = recording(static_cast<std::uint64_t>(state.range(0)), false);
    for (auto _ : state) {
        H5::H5File file(path, H5F_ACC_RDONLY);
        std::size_t bytes = 0;
        for (int card = 1; card <= 2; ++card) {
            for (int ch = 1; ch <= 8; ++ch) {
                H5::DataSet ds = file.openDataSet("/Card " + std::to_string(card) + "/ch" + std::to_string(ch) +
                                                  "/IF_MEAS_FLOAT32");
                const H5::DataType type = ds.getDataType();
                const auto n = static_cast<std::size_t>(ds.getSpace().getSimpleExtentNpoints());
                std::vector<unsigned char> buffer(n * type.getSize());
                ds.read(buffer.data(), type);
                bytes += buffer.size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainHdf5Read)->ArgNames({"per_channel"})->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
