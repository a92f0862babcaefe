/*
 * Tests and swaps the suffixes of recording paths, on QString for the window and on std::string
 * for the converter. The suffix array serves two of the functions, while replaceRecordingSuffix
 * spells the suffixes out, so a new one has to be added in both places.
 */
#include "common/recording_names.h"

namespace {
const char* const suffixes[] = {".h5", ".hdf5", ".hdf"};
}  // namespace

bool hasRecordingSuffix(const QString& path) {
    for (const char* suffix : suffixes)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseSensitive)) return true;
    return false;
}

QString replaceRecordingSuffix(const QString& path, const QString& replacement) {
    QString result = path;
    if (result.endsWith(".h5", Qt::CaseSensitive))
        return result.replace(".h5", replacement, Qt::CaseSensitive);
    if (result.endsWith(".hdf5", Qt::CaseSensitive)) return result.left(result.size() - 5) + replacement;
    if (result.endsWith(".hdf", Qt::CaseSensitive)) return result.left(result.size() - 4) + replacement;
    return result;
}

DefaultOutputNames defaultOutputNames(const std::string& input) {
    for (const std::string suffix : suffixes) {
        // The strict comparison keeps the subtraction below from wrapping and gives a bare ".h5"
        // no output names.
        if (input.size() > suffix.size() &&
            input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string base = input.substr(0, input.size() - suffix.size());
            return {base + ".csv", base + "_metadata.csv"};
        }
    }
    return {};
}
