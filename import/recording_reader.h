// Reads an instrument recording through HDF5: the walk of the file's top-level groups, channel
// groups and record datasets into a finished sample table, the groups' names and attributes and
// the channel summaries. Only the reader process runs this on a user's file. The walk is in
// recording_walk.*, the checks on what it reaches in dataset_checks.*, the decoding of records in
// record_decoding.*, the pass that finds each column's order in column_check.* and the columns
// streamed to the merge in stream_sources.*.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "import/recording.h"
#include "table/stream_merge.h"

// Told the HDF5 path of each object before the reader touches it, so that a crash inside the
// library can be reported with the place it happened.
using ReadVisit = std::function<void(const std::string& objectPath)>;

// Reads the recording at path (UTF-8). Throws OrvikError naming the file, the HDF5 path and the
// reason when the file cannot be read or departs from the layout, or "cancelled" when progress
// returned false. Nothing is kept from a failed read. Before each dataset is read, what reading it
// would make the import hold (its values in the table, read and HDF5 buffers, a decompressed
// chunk) is added to what the datasets before it hold; past memoryBudget bytes the read fails
// naming that dataset, before anything of its size is allocated.
Recording readRecording(const std::string& path, const ReadProgress& progress = {},
                        std::uint64_t memoryBudget = defaultImportBudget(), const ReadVisit& visit = {});

// The recording as a stream of the table's rows, for recordings of any length: the walk and its
// checks as readRecording does them, then one pass over the records that finds each column's
// values and whether they come in time order, then the merge, a block of rows at a time, reading
// each column's records as the merge needs them. Memory is proportional to the columns and the
// block size; a column whose stamps are out of order or repeated is held whole, sorted. The rows
// and cells are the table's (readRecording's) exactly. Throws as readRecording does.
class RecordingStream {
public:
    // Without rows, the records are read once (so that a recording that cannot be read fails as
    // it would) but not merged: the contents, and no columns. With knownCheck (check() of an
    // earlier stream of the same unchanged file) the records are not read before the merge: the
    // channel summaries then lack what that pass adds; and the merge from the start is only made
    // when rows are asked for before any seek.
    RecordingStream(const std::string& path, const ReadProgress& progress = {},
                    std::uint64_t memoryBudget = defaultImportBudget(), const ReadVisit& visit = {},
                    bool rows = true, const std::string* knownCheck = nullptr);
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    // Everything but the table.
    const RecordingContents& contents() const;
    // The table's channel names, in its order.
    const std::vector<std::string>& columns() const;
    // What the pass over the records found of each column, in byte form.
    const std::string& check() const;
    // Values in all columns, and those merged into rows so far.
    std::uint64_t values() const;
    std::uint64_t valuesDone() const;
    // Reads on from another place: the row where column c has had its first positions[c]
    // values (a row a merge from the start reaches, with the values it had taken by then).
    // rows: how many rows are wanted from there (0: all of them); a column then reads no more of
    // its records at first than those rows can take (a row holds at most one value of each).
    void seek(const std::vector<std::uint64_t>& positions, std::uint64_t rows = 0);

    // The next rows, at most maxRows; false when there are none left.
    bool next(RowBlock& block, std::size_t maxRows);
    // The same written to target; the number of rows, 0 when none are left.
    std::size_t next(const RowTarget& target, std::size_t maxRows);

private:
    void checkEnd() const;

    struct State;
    std::unique_ptr<State> state_;
};
