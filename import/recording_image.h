// A recording in the form the reader process hands it over: the table's arrays in shared memory,
// everything else as bytes beside them (see table/table_image.h).
#pragma once

#include "common/byte_stream.h"
#include "import/recording.h"
#include "table/table_image.h"

// Everything but the table.
void writeContents(const RecordingContents& recording, ByteWriter& out);
void readContents(ByteReader& in, RecordingContents& recording);

void writeRecordingImage(const Recording& recording, ByteWriter& out, ChunkPlacement& placement);
// Throws OrvikError when the image is malformed.
Recording readRecordingImage(ByteReader& in, const MappedMemory& memory);

// An error as it crosses between the processes.
void writeError(const OrvikError& error, ByteWriter& out);
OrvikError readError(ByteReader& in);
