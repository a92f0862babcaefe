// Where a table goes when it is written out: a sink takes the columns, then blocks of rows, then
// finish(). Each output format is one sink and one line in the
// table of formats, which the converter's --format and the window's Export Data both read; and
// every streamed export (the converter's, the window's for a recording read on demand) goes
// through streamTable.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "table/stream_merge.h"

class QIODevice;
struct RecordingContents;

struct SinkOptions {
    bool shortestFloats = false;  // text values as the shortest text that reads back the same
    std::vector<std::pair<std::string, std::string>> metadata;  // key-value pairs, where the format keeps them
    bool timeNanosColumn = false;  // Parquet: a "time_ns" INT64 column after Time (ParquetOptions)
};

class TableSink {
public:
    virtual ~TableSink() = default;
    // The header: "Time" and then these channel columns. Once, first.
    virtual void start(const std::vector<std::string>& columns) = 0;
    virtual void write(const RowBlockView& rows) = 0;
    // The file is complete only after this.
    virtual void finish() = 0;
};

struct TableFormat {
    const char* name;    // as --format names it
    const char* suffix;  // the end of a file name that asks for it, in any case
    bool textValues;     // values written as text, whose digits --float-digits chooses
    std::unique_ptr<TableSink> (*make)(QIODevice& device, const SinkOptions& options);
    // The blocks of merged rows it is written from best: their bytes, and how many are in flight.
    std::size_t blockBytes;
    std::size_t blocks;
};

// Every format; the first is the one a name without a known suffix gets.
const std::vector<TableFormat>& tableFormats();
// The format called name; nullptr for none.
const TableFormat* formatNamed(const std::string& name);
// The format a file's name asks for by its suffix; the first format otherwise.
const TableFormat& formatOfName(const std::string& path);
// "csv or parquet", for messages.
std::string formatNames();

// Called with a short stage ("reading", "writing") and a fraction from 0 to 1.
using StreamProgress = std::function<void(const char* stage, double fraction)>;
// What a stream's start gives: the sink for its rows, or none when only the recording's contents
// are wanted (its records are then read and checked, but not merged).
using StreamStart =
    std::function<TableSink*(const RecordingContents& contents, const std::vector<std::string>& columns)>;

// Reads the recording at input in a reader process of its own, its rows merged there a block at a
// time while the blocks before are written here: memory stays bounded whatever its length. start
// is called once with the recording's contents and columns; the sink it gives is started, given
// every block and finished. rows: whether start will want a sink (false: contents only). Throws
// CancelledError once stop returns true; OrvikError as ReaderProcess::stream does, and whatever
// the sink throws. format: the one written, whose blocks the reader makes (none: the first's).
void streamTable(const std::string& input, const StreamStart& start, const StreamProgress& progress = {},
                 const std::function<bool()>& stop = {}, bool rows = true,
                 const TableFormat* format = nullptr);
