// orvik-convert's work apart from the command line: one recording to its CSV files.
#pragma once

#include <functional>
#include <string>

class OutputFile;
class OutputSet;

enum class DataFormat { Csv, Parquet };

// Where one input's files go: a path, "-" for standard output, or empty for none; and how the
// data file is written.
struct ConvertTargets {
    std::string data;
    std::string metadata;
    DataFormat format = DataFormat::Csv;
    bool shortestFloats = false;  // CSV values as the shortest text that reads back the same
};

// The format a data file's name asks for: Parquet for a ".parquet" suffix (any case), else CSV.
DataFormat formatOfName(const std::string& path);

// Called with a short stage ("reading", "writing") and a fraction from 0 to 1.
using ConvertProgress = std::function<void(const char* stage, double fraction)>;

// Opens the requested outputs in outputs, reads the recording at input and writes them with the
// viewer's writers. Nothing replaces an existing file until the caller commits outputs, so that
// every output of a run is committed together. Throws OrvikError: one at an HDF5 path concerns
// the input, any other names the output it concerns.
void convertRecording(const std::string& input, const ConvertTargets& targets, OutputSet& outputs,
                      const ConvertProgress& progress);

// The same in two steps, for conversions that run side by side: the outputs are opened on the
// calling thread (Qt gives every thread that creates a device bookkeeping of its own, which a
// plain thread never frees), then written by convertRecording on any thread.
struct ConvertOutputs {
    OutputFile* data = nullptr;
    OutputFile* metadata = nullptr;
};
ConvertOutputs openOutputs(const ConvertTargets& targets, OutputSet& outputs);
void convertRecording(const std::string& input, const ConvertTargets& targets, const ConvertOutputs& outputs,
                      const ConvertProgress& progress);

// The default names next to input: its .h5, .hdf or .hdf5 suffix replaced by ".csv" (".parquet"
// for Parquet) and by "_metadata.csv"; empty names when input has none of these suffixes.
ConvertTargets defaultTargets(const std::string& input, DataFormat format = DataFormat::Csv);
