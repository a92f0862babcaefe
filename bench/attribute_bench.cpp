// Listing and reading the attributes of one group, as the attribute table and the metadata export
// do on every group: all names, then each value by name.
#include <H5Cpp.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "import/attribute_value.h"

namespace {

// A group of n integer attributes, written once per run. Dense storage (a newer file format)
// keeps the attributes in a B-tree; the default format keeps them all in the group's header.
const std::string& attributeFile(int n, bool dense) {
    static std::map<std::pair<int, bool>, std::string> files;
    std::string& path = files[{n, dense}];
    if (path.empty()) {
        path = "/tmp/orvik-bench-attributes-" + std::to_string(getpid()) + "-" + std::to_string(n) +
               (dense ? "-dense" : "-compact") + ".h5";
        H5::FileAccPropList access;
        if (dense) access.setLibverBounds(H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5::H5File file(path, H5F_ACC_TRUNC, H5::FileCreatPropList::DEFAULT, access);
        H5::Group group = file.createGroup("g");
        for (int k = 0; k < n; ++k) {
            const int value = k;
            group
                .createAttribute("Attribute " + std::to_string(k), H5::PredType::STD_I32LE,
                                 H5::DataSpace(H5S_SCALAR))
                .write(H5::PredType::NATIVE_INT, &value);
        }
    }
    return path;
}

struct Cleanup {
    ~Cleanup() {
        for (const char* n : {"-1000", "-3000"})
            for (const char* kind : {"-compact", "-dense"})
                std::remove(
                    ("/tmp/orvik-bench-attributes-" + std::to_string(getpid()) + n + kind + ".h5").c_str());
    }
} cleanup;

void BM_ListAndReadAttributes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    H5::H5File file(attributeFile(n, state.range(1) != 0), H5F_ACC_RDONLY);
    const H5::Group group = file.openGroup("g");
    for (auto _ : state) {
        const std::vector<std::string> names = attributeNames(group);
        for (const std::string& name : names) benchmark::DoNotOptimize(attributeToVariant(group, name));
        if (names.size() != std::size_t(n)) state.SkipWithError("wrong number of names");
    }
    state.counters["per_attribute"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListAndReadAttributes)
    ->ArgNames({"attributes", "dense"})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Unit(benchmark::kMillisecond);

// The listing alone: its time per attribute stays flat as their number grows.
void BM_ListAttributes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    H5::H5File file(attributeFile(n, state.range(1) != 0), H5F_ACC_RDONLY);
    const H5::Group group = file.openGroup("g");
    for (auto _ : state) benchmark::DoNotOptimize(attributeNames(group));
    state.counters["per_attribute"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListAttributes)
    ->ArgNames({"attributes", "dense"})
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({1000, 1})
    ->Args({3000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
