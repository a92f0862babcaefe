// A recording too large to hold, open for viewing: its contents, the index one pass over its rows
// built (pages to read again, the min/max pyramid), and its rows read on demand from the reader
// process, which keeps the file open for as long as this is kept.
#pragma once

#include <memory>
#include <string>

#include "import/reader_process.h"
#include "import/recording.h"
#include "table/paged_table.h"
#include "table/recording_index.h"

struct LargeRecording {
    RecordingContents contents;
    std::shared_ptr<const RecordingIndex> index;
    std::shared_ptr<ReaderProcess> reader;
    std::shared_ptr<PagedTable> table;  // reads through reader
};

// Opens the recording at path in reader (a process not used yet) and makes its index in one pass
// over the rows. progress is told the fraction done (the reader's checks take the first half,
// the rows the second); false cancels (CancelledError). Fails as ReaderProcess::open does.
std::shared_ptr<LargeRecording> openLargeRecording(std::shared_ptr<ReaderProcess> reader, const std::string& path,
                                                   const ReadProgress& progress = {},
                                                   std::uint64_t memoryBudget = defaultImportBudget());
