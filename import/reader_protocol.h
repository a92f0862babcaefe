// How a program talks to its reader process (orvik-read), which makes every HDF5 call on a
// user's file so that a crash inside the library ends that process, not the caller.
//
// The reader is started with a stream socket as descriptor 3 and a shared-memory file (memfd) as
// descriptor 4. The caller sends requests; the reader answers each with any number of progress
// and place messages, then one result or error, and ends when the caller closes its side. Each
// message is a frame: a type byte, a 64-bit length and that many bytes.
//
// Requests: ReadWhole (the memory budget, then the path). Results are written into the shared
// memory; the Result frame gives where the recording's image starts, its length and how much of
// the shared memory is in use. Further request types (ranges of a recording) answer the same way.
//
// StreamRows (budget, bytes per block, blocks in flight, path) streams the table's rows instead: a
// Header (the recording but its table, the column names, the number of values, where the block
// slots lie in the shared memory and their size), then a Block for each block of rows the reader
// has written into a free slot, then End. The caller hands each slot back with FreeSlot once it
// has used the rows; the reader waits for a free slot before it writes the next block.
//
// The End of a StreamRows carries what the reader's pass over the records found (the check); an
// OpenChecked request gives it back for the same unchanged file: the reader then skips that pass,
// answers Header and End at once, and serves RowsAt as below.
//
// After the End of a StreamRows the reader keeps the recording open for RowsAt (u64 rows, then
// per column the u64 values it has had before the first row wanted): Blocks of at most that many
// rows from that place on, through the same slots, then End. Closing the socket ends the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reader {

constexpr int socketFd = 3;
constexpr int memoryFd = 4;

enum Frame : std::uint8_t {
    ReadWhole = 'W',  // request: u64 budget, path bytes
    Progress = 'P',   // f64 fraction done
    Place = 'V',      // HDF5 path of the object being read
    Result = 'R',     // u64 image offset, u64 image length, u64 bytes of shared memory in use
    Error = 'E',      // an OrvikError (recording_image.h), then HDF5's error stack as text
    StreamRows = 'S', // request: u64 budget, u64 bytes per block, u64 slots, path bytes
    Header = 'H',     // contents, columns, u64 values, u64 slots offset, u64 slot bytes, u64 slots, u64 rows
    Block = 'B',      // u64 slot, u64 rows, u64 values merged so far
    FreeSlot = 'F',   // to the reader: u64 slot
    End = 'Z',        // no more rows
    RowsAt = 'Q',     // request after a StreamRows: u64 rows, u64 values before them per column
    OpenChecked = 'C',  // request: u64 budget, u64 bytes per block, u64 slots, check string, path bytes
};

// Writes one frame; false when the other side is gone.
bool sendFrame(int fd, Frame type, const std::string& payload);
// Reads one whole frame, blocking; false at the end of the stream. Throws OrvikError for a frame
// longer than maxLength.
bool receiveFrame(int fd, Frame& type, std::string& payload, std::uint64_t maxLength);

// Maps the pages that rows [from, to) of the block slot at base (RowBlockView's layout, capacity
// rows, channels columns) occupy into this process at once, for writing or for reading, where the
// kernel can: the shared memory's pages otherwise fault in one at a time, each a trap that costs
// more than the rows it holds where traps are dear (a virtual machine). A short block maps only
// the beginnings of its columns, not the whole slot. Only a hint: nothing is reported.
void mapRows(const unsigned char* base, std::size_t from, std::size_t to, std::size_t channels,
             std::size_t capacity, bool write);

}  // namespace reader
