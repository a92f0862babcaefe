#include "import/recording_reader.h"

#include <H5Cpp.h>

#include "import/orvik_error.h"

Recording::Recording() = default;
Recording::~Recording() = default;
Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&&) noexcept = default;

Recording readRecording(const std::string& path, const ReadProgress& progress) {
    Q_UNUSED(progress);
    throw OrvikError("reading recordings is not available yet", path);
}

bool hasRecordingSuffix(const QString& path) {
    return path.endsWith(".h5", Qt::CaseSensitive) || path.endsWith(".hdf", Qt::CaseSensitive) ||
           path.endsWith(".hdf5", Qt::CaseSensitive);
}

QString replaceRecordingSuffix(const QString& path, const QString& replacement) {
    QString result = path;
    if (result.endsWith(".h5", Qt::CaseSensitive)) return result.replace(".h5", replacement, Qt::CaseSensitive);
    if (result.endsWith(".hdf5", Qt::CaseSensitive)) return result.left(result.size() - 5) + replacement;
    if (result.endsWith(".hdf", Qt::CaseSensitive)) return result.left(result.size() - 4) + replacement;
    return result;
}
