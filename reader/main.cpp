// orvik-read: the process that makes every HDF5 call on a user's file. The viewer and the
// converter start it (see import/reader_protocol.h) and map what it hands over; when a damaged
// file crashes the HDF5 library, only this process ends.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "import/h5_errors.h"
#include "import/reader_protocol.h"
#include "import/recording_image.h"
#include "import/recording_reader.h"
#include "reader/shared_arena.h"
#include "table/stream_merge.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Room for the program, the library and its caches beside the recording's own budget.
constexpr std::uint64_t overhead = std::uint64_t(512) << 20;
// Rows of the first block of a stream of every row (see sendRows).
constexpr std::size_t firstBlockRows = 4096;

// Past its budget the reader fails to allocate and says so; it never grows until the system
// stops it. (The address sanitizer reserves its shadow memory as data, so it runs without.)
void limitMemory(std::uint64_t budget) {
    if (sanitized) return;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = budget + overhead;
    setrlimit(RLIMIT_DATA, &limit);
}

void send(reader::Frame type, const std::string& payload) {
    // The caller has gone (cancelled, or died itself): nobody wants the answer.
    if (!reader::sendFrame(reader::socketFd, type, payload)) std::_Exit(3);
}

void sendError(const OrvikError& error) {
    ByteWriter out;
    writeError(error, out);
    out.putString(lastH5ErrorStack());
    send(reader::Error, out.bytes());
}

// Tells the caller why the read of path failed.
void answerFailure(std::exception_ptr failure, const std::string& path) {
    try {
        std::rethrow_exception(failure);
    } catch (const OrvikError& e) {
        sendError(e);
    } catch (const std::bad_alloc&) {
        sendError(OrvikError("not enough memory to read the recording", path));
    }
}

// Progress as the caller sees it: a message each time another thousandth is done.
ReadProgress progressToCaller() {
    return [lastPermille = -1](double fraction) mutable {
        const int permille = static_cast<int>(fraction * 1000);
        if (permille != lastPermille) {
            lastPermille = permille;
            ByteWriter out;
            out.put(fraction);
            send(reader::Progress, out.bytes());
        }
        return true;
    };
}

void readWhole(const std::string& path, std::uint64_t budget, std::unique_ptr<SharedArena>& arena) {
    limitMemory(budget);
    if (!arena) arena = std::make_unique<SharedArena>(reader::memoryFd, budget + overhead);
    setChunkArena(arena.get());
    const ReadProgress progress = progressToCaller();
    const ReadVisit visit = [](const std::string& objectPath) { send(reader::Place, objectPath); };
    try {
        const Recording recording = readRecording(path, progress, budget, visit);
        ByteWriter image;
        writeRecordingImage(recording, image, *arena);
        const std::uint64_t offset = arena->placeBytes(image.bytes());
        arena->keepEverything();  // the recording's chunks are the answer
        ByteWriter out;
        out.put<std::uint64_t>(offset);
        out.put<std::uint64_t>(image.bytes().size());
        out.put<std::uint64_t>(arena->inUse());
        send(reader::Result, out.bytes());
    } catch (...) {
        answerFailure(std::current_exception(), path);
    }
}

// Streams the rows of the recording at path through slots of shared memory, each handed back by
// the caller before it is written again.
// With a known check (OpenChecked), nothing is streamed before the first RowsAt.
void streamRows(const std::string& path, std::uint64_t budget, std::size_t blockBytes, std::size_t slots,
                std::unique_ptr<SharedArena>& arena, const std::string* knownCheck = nullptr) {
    limitMemory(budget);
    // Only the blocks' slots go into shared memory: nothing to prepare ahead.
    if (!arena) arena = std::make_unique<SharedArena>(reader::memoryFd, budget + overhead, false);
    const ReadProgress progress = progressToCaller();
    const ReadVisit visit = [](const std::string& objectPath) { send(reader::Place, objectPath); };
    try {
        // No block size: the caller wants the recording but its rows.
        RecordingStream stream(path, progress, budget, visit, blockBytes > 0, knownCheck);
        const std::size_t channels = stream.columns().size();
        // As many rows as fit the block's bytes (at least 64), whatever the number of columns.
        const std::size_t rowBytes = sizeof(SampleRow) + channels * sizeof(float) + (channels + 7) / 8;
        // No more rows than the recording has values: a small recording's slots are no larger
        // than it; a block maps in the pages of its rows only.
        const std::size_t rowsPerBlock = std::max<std::size_t>(
            64, std::min<std::uint64_t>({std::uint64_t(1) << 24, blockBytes / rowBytes, stream.values()}));
        const std::size_t slotCount = blockBytes > 0 ? slots : 0;
        const std::size_t slotBytes = (RowBlockView::bytes(rowsPerBlock, channels) + 4095) / 4096 * 4096;
        const std::uint64_t first = arena->reserveBytes(slotBytes * slotCount);
        ByteWriter header;
        writeContents(stream.contents(), header);
        header.put<std::uint64_t>(channels);
        for (const std::string& name : stream.columns()) header.putString(name);
        header.put<std::uint64_t>(stream.values());
        header.put<std::uint64_t>(first);
        header.put<std::uint64_t>(slotBytes);
        header.put<std::uint64_t>(slotCount);
        header.put<std::uint64_t>(rowsPerBlock);
        send(reader::Header, header.bytes());

        std::vector<std::size_t> free;
        std::vector<std::size_t> mappedRows(slotCount, 0);  // rows of each slot whose pages are mapped
        for (std::size_t k = slotCount; k > 0; --k) free.push_back(k - 1);
        // The next request, or a slot handed back; false when the caller has closed its side.
        const auto receive = [&](reader::Frame& type, std::string& payload) {
            if (!reader::receiveFrame(reader::socketFd, type, payload, 16 + 8 * std::uint64_t(channels))) return false;
            if (type == reader::FreeSlot) {
                ByteReader in(payload.data(), payload.size());
                const auto slot = in.get<std::uint64_t>();
                if (slot >= slotCount) std::_Exit(2);
                free.push_back(static_cast<std::size_t>(slot));
            }
            return true;
        };
        // Each block is merged straight into a free slot (none: the caller asked for no rows).
        // A stream of every row starts with small blocks that double up to the slots' size, so
        // that the caller's work on the first rows overlaps the merge of the next ones even when
        // the whole recording would fit in one block.
        const auto sendRows = [&](std::uint64_t wanted) {
            const bool whole = wanted == std::numeric_limits<std::uint64_t>::max();
            std::size_t blockRows = whole ? std::min<std::size_t>(rowsPerBlock, firstBlockRows) : rowsPerBlock;
            while (slotCount > 0 && wanted > 0) {
                // Slots handed back so far are taken first, whether or not one is free.
                for (;;) {
                    pollfd waiting{reader::socketFd, POLLIN, 0};
                    if (!free.empty() && poll(&waiting, 1, 0) <= 0) break;
                    reader::Frame type;
                    std::string payload;
                    if (!receive(type, payload)) std::_Exit(3);  // caller gone
                    if (type != reader::FreeSlot) std::_Exit(2);
                }
                const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(blockRows, wanted));
                // The free slot with the most pages mapped in already: the first touch of a page
                // costs more than the rows written to it where traps are dear, so a small
                // recording goes round a few slots rather than through a fresh slot a block.
                const auto pick =
                    std::max_element(free.begin(), free.end(), [&](std::size_t a, std::size_t b) {
                        return std::min(mappedRows[a], most) < std::min(mappedRows[b], most);
                    });
                const std::size_t slot = *pick;
                free.erase(pick);
                // No more rows than values are left to merge (none: the call that finds the end).
                const std::uint64_t valuesLeft =
                    stream.values() > stream.valuesDone() ? stream.values() - stream.valuesDone() : 0;
                const std::size_t rowsLeft =
                    static_cast<std::size_t>(std::min<std::uint64_t>(most, valuesLeft));
                if (mappedRows[slot] < rowsLeft) {
                    reader::mapRows(arena->at(first + slot * slotBytes), mappedRows[slot], rowsLeft, channels,
                                    rowsPerBlock, true);
                    mappedRows[slot] = rowsLeft;
                }
                blockRows = std::min(rowsPerBlock, 2 * blockRows);
                const std::size_t rows =
                    stream.next(RowTarget::at(arena->at(first + slot * slotBytes), channels, rowsPerBlock), most);
                if (rows == 0) {
                    free.push_back(slot);
                    break;
                }
                wanted -= rows;
                ByteWriter out;
                out.put<std::uint64_t>(slot);
                out.put<std::uint64_t>(rows);
                out.put<std::uint64_t>(stream.valuesDone());
                send(reader::Block, out.bytes());
            }
            // The check of the records comes with the end, for a caller that opens again later.
            send(reader::End, stream.check());
        };
        sendRows(knownCheck ? 0 : std::numeric_limits<std::uint64_t>::max());
        // The recording stays open for reads from any place until the caller closes its side.
        reader::Frame type;
        std::string payload;
        while (slotCount > 0 && receive(type, payload)) {
            if (type == reader::FreeSlot) continue;
            if (type != reader::RowsAt) std::_Exit(2);
            ByteReader in(payload.data(), payload.size());
            const auto wanted = in.get<std::uint64_t>();
            std::vector<std::uint64_t> positions(channels);
            for (std::uint64_t& p : positions) p = in.get<std::uint64_t>();
            stream.seek(positions, wanted);
            sendRows(wanted);
        }
    } catch (...) {
        answerFailure(std::current_exception(), path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    // Started by a program that waits for its answer; run by hand it has nobody to answer.
    if (argc != 1 || fcntl(reader::socketFd, F_GETFD) < 0 || fcntl(reader::memoryFd, F_GETFD) < 0) {
        std::fprintf(stderr, "orvik-read: reads recordings for orvik-viewer and orvik-convert; not run by hand\n");
        return 2;
    }
    // Gone with the program that started it (a cancelled import kills it anyway).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    captureH5Errors();
    // The read buffers of a few hundred kilobytes come and go with every record read: kept in the
    // heap instead of mapped and unmapped each time, their pages are not faulted in again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);

    std::unique_ptr<SharedArena> arena;
    reader::Frame type;
    std::string payload;
    try {
        while (reader::receiveFrame(reader::socketFd, type, payload, std::uint64_t(1) << 20)) {
            ByteReader in(payload.data(), payload.size());
            if (type == reader::ReadWhole) {
                const auto budget = in.get<std::uint64_t>();
                std::string path(in.getBytes(payload.size() - sizeof budget), payload.size() - sizeof budget);
                readWhole(path, budget, arena);
            } else if (type == reader::StreamRows) {
                const auto budget = in.get<std::uint64_t>();
                const auto bytes = in.get<std::uint64_t>();
                const auto slots = in.get<std::uint64_t>();
                const std::size_t rest = payload.size() - 3 * sizeof(std::uint64_t);
                std::string path(in.getBytes(rest), rest);
                if (bytes > (std::uint64_t(1) << 30) || slots == 0 || slots > 64) return 2;
                streamRows(path, budget, static_cast<std::size_t>(bytes), static_cast<std::size_t>(slots), arena);
            } else if (type == reader::OpenChecked) {
                const auto budget = in.get<std::uint64_t>();
                const auto bytes = in.get<std::uint64_t>();
                const auto slots = in.get<std::uint64_t>();
                const std::string check = in.getString();
                const std::size_t rest = payload.size() - 4 * sizeof(std::uint64_t) - check.size();
                std::string path(in.getBytes(rest), rest);
                if (bytes == 0 || bytes > (std::uint64_t(1) << 30) || slots == 0 || slots > 64) return 2;
                streamRows(path, budget, static_cast<std::size_t>(bytes), static_cast<std::size_t>(slots), arena,
                           &check);
            } else if (type != reader::FreeSlot) {  // slots handed back after the last block
                return 2;
            }
        }
    } catch (const OrvikError& e) {
        std::fprintf(stderr, "orvik-read: %s\n", e.message().c_str());
        return 2;
    }
    // Nothing is left to write or close properly: the answer is in shared memory, and taking the
    // library and the heap apart would only keep the caller waiting. (The sanitizers check the
    // leaks at a normal exit.)
    if (!sanitized) std::_Exit(0);
    return 0;
}
