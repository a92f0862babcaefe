#include "fuzz/fuzz_support.h"

#include <H5Cpp.h>
#include <unistd.h>

#include <QBuffer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "common/orvik_error.h"
#include "import/h5_errors.h"
#include "import/recording_reader.h"

namespace fuzzsupport {

void initialise() {
    // Read by HDF5 when the library starts: locking a private scratch file only costs time.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    captureH5Errors();
}

std::string scratchPath(const std::string& tag) {
    std::string dir = "/dev/shm";
    if (access(dir.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    static std::string path;
    path = dir + "/orvik-fuzz-" + tag + "-" + std::to_string(getpid()) + ".h5";
    std::atexit([] { std::remove(path.c_str()); });
    return path;
}

void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

constexpr std::size_t maxExportCells = std::size_t(4) << 20;

// What the table view and the data export read of every cell; the sum keeps the reads alive.
volatile double sink;

void visitTable(const SampleTable& table) {
    double sum = 0;
    for (std::size_t r = 0; r < table.rowCount(); ++r) sum += double(timeText(table.row(r)).size());
    for (std::size_t c = 0; c < table.channelCount(); ++c) {
        std::size_t seen = 0;
        table.forEachInColumn(c, [&](std::size_t r, float v) {
            if (r >= table.rowCount() || !table.hasValue(r, c) || !(table.value(r, c) == v || v != v))
                std::abort();
            sum += double(r);
            ++seen;
        });
        if (seen != table.valueCount(c)) std::abort();
    }
    sink = sum;
}

// The streamed rows of path must be the table's, cell for cell; a recording that reads as a table
// must also stream.
void compareStream(const std::string& path, const SampleTable& table) try {
    RecordingStream stream(path, {}, std::uint64_t(128) << 20);
    if (stream.columns() != table.channelNames()) std::abort();
    RowBlock block;
    std::size_t r = 0;
    while (stream.next(block, 1000)) {
        for (std::size_t k = 0; k < block.rowCount(); ++k, ++r) {
            if (r >= table.rowCount() || !(block.row(k) == table.row(r))) std::abort();
            for (std::size_t c = 0; c < table.channelCount(); ++c) {
                if (block.hasValue(k, c) != table.hasValue(r, c)) std::abort();
                if (table.hasValue(r, c) && !(block.value(k, c) == table.value(r, c) || table.value(r, c) != table.value(r, c)))
                    std::abort();
            }
        }
    }
    if (r != table.rowCount()) std::abort();
} catch (const OrvikError& e) {
    std::fprintf(stderr, "the table was read, but the stream failed: %s\n", e.message().c_str());
    std::abort();
}

}  // namespace

void importRecording(const std::string& path) {
    try {
        // Within libFuzzer's memory limit, with room for the exports below.
        const Recording rec = readRecording(path, {}, std::uint64_t(128) << 20);
        visitTable(rec.table);
        QBuffer metadata;
        metadata.open(QIODevice::WriteOnly);
        writeMetadataCsv(rec, metadata);
        // The data export of a big table only repeats the same formatting for a long time.
        if (rec.table.rowCount() * (rec.table.channelCount() + 1) <= maxExportCells) {
            QBuffer data;
            data.open(QIODevice::WriteOnly);
            DataCsvOptions options;
            options.threads = 1;
            writeDataCsv(rec.table, data, options);
            compareStream(path, rec.table);
        }
    } catch (const OrvikError&) {
        // A clear refusal is the expected outcome for most inputs.
    }
}

void requireNothingOpen(const char* after) {
    // The C++ API keeps its predefined types open for good: count types against the first check.
    static ssize_t typesAtStart = -1;
    const ssize_t objects =
        H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR);
    const ssize_t types = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_DATATYPE);
    if (typesAtStart < 0) typesAtStart = types;
    if (objects != 0 || types > typesAtStart) {
        std::fprintf(stderr, "HDF5 still holds %zd open objects and %zd more types after %s\n", objects,
                     types - typesAtStart, after);
        std::abort();
    }
}

}  // namespace fuzzsupport
