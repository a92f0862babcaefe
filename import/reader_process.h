// Reads a recording in a reader process of its own (orvik-read, installed beside this program),
// so that no HDF5 call on a user's file is made in this process: a damaged file that crashes the
// library ends the reader, and this process reports it as a failure of that file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_stream.h"
#include "common/file_identity.h"
#include "import/recording.h"
#include "table/stream_merge.h"

// Reads the recording at path as readRecording does, in a reader process whose table arrays are
// mapped here from shared memory, not copied. Throws OrvikError for a file that cannot be read,
// also when the reader dies (a signal), runs out of its memory (memoryBudget) or cannot be
// started; CancelledError when progress returned false, after the reader has been killed.
// progress is also called every 50 ms while nothing arrives, so that a cancel is seen at once.
Recording readRecordingInReader(const std::string& path, const ReadProgress& progress = {},
                                std::uint64_t memoryBudget = defaultImportBudget());

// One reader process, started ahead so that a read does not wait for it to start (the viewer
// keeps one ready), and used for one read. Throws OrvikError when it cannot be started. A reader
// not used is ended with this object.
class ReaderProcess {
public:
    // Takes a reader started ahead by startAhead when there is one still running, else starts one.
    ReaderProcess();
    ~ReaderProcess();
    // Starts count readers now for the next ReaderProcess objects of this program to take: their
    // start (the program's loading and linking) then overlaps what this program does meanwhile,
    // such as the conversion before. Those never taken end with the program. Throws OrvikError
    // when one cannot be started.
    static void startAhead(std::size_t count = 1);
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // As readRecordingInReader; once only.
    Recording read(const std::string& path, const ReadProgress& progress = {},
                   std::uint64_t memoryBudget = defaultImportBudget());

    // What a streamed read hands over: the recording but its table, with the table's column names
    // and the number of values, once; then its rows, block by block, each valid during the call.
    struct RowHandler {
        std::function<void(const RecordingContents& contents, const std::vector<std::string>& columns,
                           std::uint64_t values)>
            start;
        std::function<void(const RowBlockView& rows, std::uint64_t valuesDone)> rows;
    };
    // Streams the table's rows of the recording at path (RecordingStream, in the reader) through
    // slots blocks of about blockBytes in shared memory: memory bounded whatever the recording's
    // length. A blockBytes of 0 asks for the recording but its rows: checked as a whole, but
    // neither merged nor sent. Fails as read does; an exception from handler ends the reader. Once only.
    static constexpr std::size_t defaultBlockBytes = std::size_t(4) << 20;
    // Blocks for a pass whose every block goes to threads in one round (the viewer's index, a
    // Parquet file's pages): fewer, larger blocks cost fewer rounds, in as much shared memory.
    static constexpr std::size_t largeBlockBytes = std::size_t(16) << 20;
    static constexpr std::size_t largeBlocks = 4;
    void stream(const std::string& path, const RowHandler& handler, const ReadProgress& progress = {},
                std::uint64_t memoryBudget = defaultImportBudget(), std::size_t blockBytes = defaultBlockBytes,
                std::size_t slots = 16);

    // As stream, but the reader keeps the recording open once every row has been handed over,
    // for rowsAt. Fails as stream does.
    void open(const std::string& path, const RowHandler& handler, const ReadProgress& progress = {},
              std::uint64_t memoryBudget = defaultImportBudget(), std::size_t blockBytes = defaultBlockBytes,
              std::size_t slots = 16);
    // After open: what the reader's pass over the records found (its check), for openChecked.
    const std::string& check() const;
    // As open for a file opened before and unchanged since, given that open's check: the reader
    // skips its pass over the records, and hands over no rows (start is called, rows never).
    void openChecked(const std::string& path, const std::string& check, const RowHandler& handler,
                     const ReadProgress& progress = {}, std::uint64_t memoryBudget = defaultImportBudget(),
                     std::size_t blockBytes = defaultBlockBytes, std::size_t slots = 16);
    // After open: at most rows rows from the row where column c has had its first positions[c]
    // values, block by block to use (each valid during the call). One read at a time, from any
    // thread. Throws OrvikError when the reader fails or has died; it is not asked again then.
    void rowsAt(const std::vector<std::uint64_t>& positions, std::uint64_t rows,
                const std::function<void(const RowBlockView& rows)>& use);
    // Whether an opened recording can still be read from.
    bool isOpen() const;
    // Whether the process is still there to be asked (one started ahead may have been killed).
    bool alive();

private:
    struct Running;
    static std::unique_ptr<Running> start();
    // The readers started ahead, under their lock.
    static std::vector<std::unique_ptr<Running>>& ahead();
    static std::mutex aheadMutex_;
    void streamRows(const std::string& path, const RowHandler& handler, const ReadProgress& progress,
                    std::uint64_t memoryBudget, std::size_t blockBytes, std::size_t slots, bool keep,
                    const std::string* knownCheck = nullptr);
    static void takeBlock(Running& r, ByteReader& in, const std::function<void(const RowBlockView&, std::uint64_t)>& use);

    std::unique_ptr<Running> running_;
    // The file an opened recording was read from: rowsAt refuses to read once the path names
    // another file, or this one changed (OrvikError: open it again).
    std::optional<FileIdentity> identity_;
    std::mutex rowsMutex_;
};

// HDF5's error stack from the last failed read of this thread, as the reader reported it.
std::string lastReaderErrorStack();

// Where the reader program is looked for, in the running program's folder (see programFolder)
// FOLDER: FOLDER/orvik-read (the build tree, a prefix that keeps every program in one folder),
// then FOLDER/../lib/orvik/orvik-read (the installed layout: programs in /usr/bin, the reader
// in /usr/lib/orvik).
std::vector<std::string> readerProgramCandidates(const std::string& folder);

// The first candidate that is an executable file. Throws OrvikError naming every place looked
// in when there is none, or saying that /proc is not mounted when the program's folder cannot be
// found.
std::string readerProgramPath();
