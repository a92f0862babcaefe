// A recording too large to hold, open for viewing: its contents, the index one pass over its rows
// built (pages to read again, the min/max pyramid), and its rows read on demand from the reader
// process, which keeps the file open for as long as this is kept.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "import/reader_process.h"
#include "import/recording.h"
#include "table/row_source.h"
#include "table/recording_index.h"

struct LargeRecording {
    RecordingContents contents;
    std::shared_ptr<const RecordingIndex> index;
    std::shared_ptr<ReaderProcess> reader;
    std::shared_ptr<RowSource> table;  // reads through reader
    bool fromCache = false;             // the index was read from the cache folder
    std::thread cacheWriter;            // writing the index to the cache folder
    ~LargeRecording();                  // waits for the cache to be written
};

// Where indexes are cached: $XDG_CACHE_HOME/orvik, or ~/.cache/orvik; empty without a home.
std::string defaultIndexCacheFolder();

// Opens the recording at path in reader (a process not used yet) and makes its index in one pass
// over the rows. progress is told the fraction done (the reader's checks take the first half,
// the rows the second); false cancels (CancelledError). Fails as ReaderProcess::open does.
//
// With a cache folder, the index, the recording's contents and what the reader's pass over the
// records found are kept there (one file per recording, written beside the viewing; see
// import/index_cache.h) and a later open of the same unchanged file takes them from there: the
// reader then only walks the file. A cache that does not read back, or whose file's layout has
// changed, is passed over, and written anew.
std::shared_ptr<LargeRecording> openLargeRecording(std::shared_ptr<ReaderProcess> reader, const std::string& path,
                                                   const ReadProgress& progress = {},
                                                   std::uint64_t memoryBudget = defaultImportBudget(),
                                                   const std::string& cacheFolder = {});
