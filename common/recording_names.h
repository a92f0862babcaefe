// The names of recordings and of the files made from them: which paths the program takes for
// recordings, and the names their exports are given (the window's proposals, the converter's
// default outputs).
#pragma once

#include <QString>
#include <string>

// True when path ends in ".h5", ".hdf" or ".hdf5" (case-sensitive).
bool hasRecordingSuffix(const QString& path);

// The window's proposed name of an export: for a path ending in ".h5" every ".h5" replaced by
// replacement, for one ending in ".hdf5" or ".hdf" that suffix replaced; any other path unchanged.
QString replaceRecordingSuffix(const QString& path, const QString& replacement);

// The converter's default output names next to input: its suffix replaced by ".csv" and by
// "_metadata.csv". Empty names when input has no recording suffix.
struct DefaultOutputNames {
    std::string data;
    std::string metadata;
};
DefaultOutputNames defaultOutputNames(const std::string& input);
