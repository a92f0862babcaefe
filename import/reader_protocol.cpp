/*
 * Moves length-prefixed messages over a stream socket, and brings the pages of a shared-memory
 * block into the process ahead of use. sendFrame and receiveFrame mirror each other: a 9-byte
 * header, then the payload, each through a loop that finishes partial transfers. No state is kept
 * here, so the two sides share only their place in the stream, and a frame must pass whole before
 * the next one starts. mapRows takes no part in the messages.
 */
#include "import/reader_protocol.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/orvik_error.h"
#include "table/stream_merge.h"

namespace reader {
namespace {

// MSG_NOSIGNAL makes a write to a closed socket fail with an error, returned as false, where
// SIGPIPE would by default end the process.
bool sendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads exactly n bytes; false at the end of the stream before the first byte.
bool receiveAll(int fd, char* data, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, data + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw OrvikError(std::string("cannot read from the reader process: ") + std::strerror(errno));
        if (r == 0) {
            if (got == 0) return false;
            throw OrvikError("the reader process ended in the middle of a message");
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

bool sendFrame(int fd, Frame type, const std::string& payload) {
    char header[9];
    header[0] = static_cast<char>(type);
    const std::uint64_t length = payload.size();
    // Copied because the length sits at an odd offset; it stays in the machine's own byte order,
    // which both processes share.
    std::memcpy(header + 1, &length, sizeof length);
    // A short message (progress, a place, a block's number) goes in one call: the reader sends
    // hundreds of them for the smallest recording.
    if (payload.size() <= 4096) {
        char message[sizeof header + 4096];
        std::memcpy(message, header, sizeof header);
        std::memcpy(message + sizeof header, payload.data(), payload.size());
        return sendAll(fd, message, sizeof header + payload.size());
    }
    return sendAll(fd, header, sizeof header) && sendAll(fd, payload.data(), payload.size());
}

bool receiveFrame(int fd, Frame& type, std::string& payload, std::uint64_t maxLength) {
    char header[9];
    if (!receiveAll(fd, header, sizeof header)) return false;
    type = static_cast<Frame>(header[0]);
    std::uint64_t length;
    std::memcpy(&length, header + 1, sizeof length);
    // Checked before the resize, so that a garbled length cannot make this process allocate that
    // much.
    if (length > maxLength) throw OrvikError("the reader process sent a message of an impossible length");
    payload.resize(static_cast<std::size_t>(length));
    // The header has been taken by now, so even an end before the first payload byte cuts a
    // message short.
    if (length > 0 && !receiveAll(fd, payload.data(), payload.size()))
        throw OrvikError("the reader process ended in the middle of a message");
    return true;
}

void mapRows(const unsigned char* base, std::size_t from, std::size_t to, std::size_t channels,
             std::size_t capacity, bool write) {
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22, MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
    if (from >= to) return;
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // The byte ranges of the rows, in the order they lie: stamps, presence words, values.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    ranges.emplace_back(from * sizeof(SampleRow), to * sizeof(SampleRow));
    const std::size_t words = RowBlockView::words(capacity);
    for (std::size_t c = 0; c < channels; ++c) {
        // Offsets of columns follow capacity, not to. A presence word covers 64 rows: from = 100
        // starts at byte 100 / 64 * 8 = 8 of its column.
        const std::size_t at = RowBlockView::hasOffset(capacity) + c * words * 8;
        ranges.emplace_back(at + from / 64 * 8, at + RowBlockView::words(to) * 8);
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t at = RowBlockView::valuesOffset(capacity, channels) + c * capacity * sizeof(float);
        ranges.emplace_back(at + from * sizeof(float), at + to * sizeof(float));
    }
    // Whole pages, ranges that share or touch a page joined: one call for a full block.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
    // The ranges ascend, so comparing each with the run being built is enough to join them; an end
    // of 0 means no run yet.
    std::uintptr_t start = 0, end = 0;
    const auto mapIn = [&] {
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start,
                    write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
    };
    for (const auto& range : ranges) {
        // With 4096-byte pages and an aligned base, bytes 5000 to 9000 widen to 4096 to 12288.
        const std::uintptr_t a = (at + range.first) / page * page;
        const std::uintptr_t b = (at + range.second + page - 1) / page * page;
        if (end > 0 && a <= end) {
            end = std::max(end, b);
            continue;
        }
        mapIn();
        start = a;
        end = b;
    }
    mapIn();
}

}  // namespace reader
