// orvik-convert's work apart from the command line: one recording to its CSV files.
#pragma once

#include <functional>
#include <string>

// Where one input's CSV files go: a path, "-" for standard output, or empty for none.
struct ConvertTargets {
    std::string data;
    std::string metadata;
};

// Called with a short stage ("reading", "writing") and a fraction from 0 to 1.
using ConvertProgress = std::function<void(const char* stage, double fraction)>;

// Reads the recording at input and writes the requested files with the viewer's writers. Both
// files are complete before either replaces an existing file; on failure none is left behind.
// Throws OrvikError.
void convertRecording(const std::string& input, const ConvertTargets& targets, const ConvertProgress& progress);

// The default names next to input: its .h5, .hdf or .hdf5 suffix replaced by ".csv" and by
// "_metadata.csv"; empty names when input has none of these suffixes.
ConvertTargets defaultTargets(const std::string& input);
