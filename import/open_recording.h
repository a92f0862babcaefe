// The recording the window has open: what one import produced, kept in one object that the
// window owns and hands to whatever shows or writes it (the table's model, the plot, the exports).
#pragma once

#include <QString>
#include <memory>

#include "import/large_recording.h"
#include "import/recording.h"
#include "table/row_source.h"

struct OpenRecording {
    QString path;  // as the user named it
    // Its groups with their names' bytes, channel lists, summaries and attributes. The window
    // holds no handle of the file.
    RecordingContents contents;
    std::shared_ptr<RowSource> rows;  // the merged table, whatever its size
    // A recording read on demand: its index, the reader keeping the file open, the cache being
    // written; null for one held whole.
    std::shared_ptr<LargeRecording> large;
};
