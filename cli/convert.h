// orvik-convert's work apart from the command line: one recording to its CSV files.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/derive_option.h"
#include "export/table_sink.h"

class OutputFile;
class OutputSet;


// Where one input's files go: a path, "-" for standard output, or empty for none; and how the
// data file is written.
struct ConvertTargets {
    std::string data;
    std::string metadata;
    const TableFormat* format = &tableFormats().front();
    bool shortestFloats = false;  // CSV values as the shortest text that reads back the same
    DeriveOptions derive;         // columns computed from the channels, after them
    // Each channel's statistics (export/statistics_file.h) to this file, or none when empty; over
    // the rows from..to seconds after the first when given.
    std::string stats;
    std::optional<double> statsFrom, statsTo;
};

using ConvertProgress = StreamProgress;

// One recording to its files, in two steps: addOutputs adds the requested outputs to outputs,
// resolved but not opened (on the calling thread: Qt gives every thread that creates a device
// bookkeeping of its own, which a plain thread never frees), then convertRecording, on any thread,
// opens them, reads the recording at input, writes them with the viewer's writers and finishes
// them, so that a run holds descriptors only for the conversions under way. Nothing replaces an
// existing file until the caller commits outputs, so that every output of a run is committed
// together. Both throw OrvikError: one at an HDF5 path concerns the input, any other names the
// output it concerns; convertRecording throws CancelledError once stop returns true.
struct ConvertOutputs {
    OutputFile* data = nullptr;
    OutputFile* metadata = nullptr;
    OutputFile* stats = nullptr;
};
ConvertOutputs addOutputs(const ConvertTargets& targets, OutputSet& outputs);
void convertRecording(const std::string& input, const ConvertTargets& targets, const ConvertOutputs& outputs,
                      const ConvertProgress& progress, const std::function<bool()>& stop = {});

// The default names next to input: its .h5, .hdf or .hdf5 suffix replaced by the format's suffix
// (".csv" first) and by "_metadata.csv"; empty names when input has none of these suffixes.
ConvertTargets defaultTargets(const std::string& input, const TableFormat& format = tableFormats().front());
