#include "import/index_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/byte_stream.h"
#include "common/orvik_error.h"
#include "common/unnamed_file.h"
#include "common/parallel.h"
#include "import/recording_image.h"
#include "table/recording_index.h"

#ifndef ORVIK_VERSION
#error "ORVIK_VERSION names the program version a cache file is written by"
#endif

namespace {

// A cache file: a header of four words (the magic, the format, the file's length and a checksum
// over everything after the header, the format and length mixed in), then the program version,
// the key of the recording, its contents, its columns and the reader's check, each as a length and
// its bytes, then the index (RecordingIndex::write).
constexpr char magic[8] = {'O', 'R', 'V', 'I', 'D', 'X', '0', '4'};
constexpr std::uint64_t format = 4;
constexpr std::size_t headerBytes = 32;
constexpr off_t checksumAt = 24;

// The checksum is made over segments of this size, each hashed on its own, so that checking a
// large cache runs on every core.
constexpr std::size_t segmentBytes = std::size_t(1) << 20;

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL, prime2 = 0xC2B2AE3D27D4EB4FULL,
                        prime3 = 0x165667B19E3779F9ULL;

inline std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Spreads every bit over the word (and is one to one, so that no two words end the same).
inline std::uint64_t avalanche(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Each step is one to one in the lane for a given word, so bytes that differ in a single word
// always give another hash; four lanes keep the multiplications independent.
inline std::uint64_t step(std::uint64_t lane, std::uint64_t word) { return rotl((lane ^ word) * prime1, 31); }

std::uint64_t hashBytes(const char* p, std::size_t n) {
    std::uint64_t lanes[4] = {prime1, prime2, prime3, prime1 ^ prime2};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, p + i + 8 * k, 8);
            lanes[k] = step(lanes[k], word);
        }
    for (int k = 0; i + 8 <= n; i += 8, ++k) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        lanes[k] = step(lanes[k], word);
    }
    std::uint64_t tail = 0;
    if (n > i) std::memcpy(&tail, p + i, n - i);
    std::uint64_t h = (std::uint64_t(n) * prime2 ^ tail) * prime1;
    for (std::uint64_t lane : lanes) h = rotl(h ^ avalanche(lane), 27) * prime1;
    return avalanche(h);
}

inline std::uint64_t nextSegment(std::uint64_t state, std::uint64_t segment) {
    return rotl(state ^ segment, 29) * prime2;
}

std::uint64_t seal(std::uint64_t state, std::uint64_t fileFormat, std::uint64_t length) {
    return avalanche((((state ^ fileFormat) * prime1) ^ length) * prime2);
}

bool readAt(int fd, void* into, std::size_t n, off_t at) {
    char* out = static_cast<char*>(into);
    while (n > 0) {
        const ssize_t got = pread(fd, out, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
        at += got;
    }
    return true;
}

bool writeAt(int fd, const void* from, std::size_t n, off_t at) {
    const char* in = static_cast<const char*>(from);
    while (n > 0) {
        const ssize_t put = pwrite(fd, in, n, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        n -= std::size_t(put);
        at += put;
    }
    return true;
}

// The hash of bytes from..to of the file, segment by segment on every core; false when they
// cannot all be read.
bool hashFile(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t& state) {
    const std::size_t segments = static_cast<std::size_t>((to - from + segmentBytes - 1) / segmentBytes);
    std::vector<std::uint64_t> hashes(segments);
    std::vector<char> ok(segments, 0);
    runInParallel(segments, [&](std::size_t s) {
        const std::uint64_t at = from + std::uint64_t(s) * segmentBytes;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(segmentBytes, to - at));
        std::vector<char> bytes(n);
        if (!readAt(fd, bytes.data(), n, off_t(at))) return;
        hashes[s] = hashBytes(bytes.data(), n);
        ok[s] = 1;
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
    state = 0;
    for (std::uint64_t h : hashes) state = nextSegment(state, h);
    return true;
}

// Hashes bytes as they are written, in the same segments hashFile reads them in.
class StreamHash {
public:
    void add(const char* p, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, segmentBytes - segment_.size());
            segment_.append(p, take);
            p += take;
            n -= take;
            if (segment_.size() == segmentBytes) endSegment();
        }
    }
    std::uint64_t finish() {
        if (!segment_.empty()) endSegment();
        return state_;
    }

private:
    void endSegment() {
        state_ = nextSegment(state_, hashBytes(segment_.data(), segment_.size()));
        segment_.clear();
    }
    std::string segment_;
    std::uint64_t state_ = 0;
};

// A descriptor written through stdio: what comes after the header is hashed on its way out.
struct SealingWriter {
    explicit SealingWriter(int to) : fd(to) {}
    int fd;
    std::uint64_t written = 0;
    StreamHash hash;

    static ssize_t write(void* cookie, const char* p, std::size_t n) {
        auto& w = *static_cast<SealingWriter*>(cookie);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t put = ::write(w.fd, p + done, n - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return done > 0 ? ssize_t(done) : -1;
            done += std::size_t(put);
        }
        const std::size_t skipped = w.written < headerBytes ? std::min<std::size_t>(n, headerBytes - w.written) : 0;
        w.hash.add(p + skipped, n - skipped);
        w.written += n;
        return ssize_t(n);
    }
};

// Writes a new file at target with write (given the descriptor), replacing what is there once the
// file is complete, and until then unnamed: a process killed on the way leaves nothing behind.
// Where the file system has no unnamed files, a hidden one beside target is written instead.
// False, leaving nothing, when anything fails.
bool writeNewFile(const std::string& target, const std::function<bool(int fd)>& write) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);
    try {
        UnnamedFile file(folder, name, 0600);
        if (!write(file.fd()) || !file.close().empty()) return false;
        file.replace(name);
        return true;
    } catch (const OrvikError&) {
        return false;  // the file is gone with its object
    }
}

std::atomic<std::uint64_t> limitSet{0};
std::mutex writingMutex;
std::function<void()> writingHook;

std::uint64_t folderLimit(const std::string& folder) {
    if (const std::uint64_t set = limitSet.load()) return set;
    const std::uint64_t most = std::uint64_t(2) << 30;
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) return most;
    return std::min(most, std::uint64_t(fs.f_blocks) * fs.f_frsize / 20);
}

bool isHex(const std::string& s, std::size_t from, std::size_t n) {
    if (s.size() < from + n) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A cache file's name: sixteen hex digits and ".index".
bool isCacheName(const std::string& name) { return name.size() == 22 && isHex(name, 0, 16) && name.compare(16, 6, ".index") == 0; }

// A temporary's: a cache file's name (hidden or not) and six more characters, as earlier versions
// named theirs, or the hidden name of one being written where files cannot be unnamed.
bool isTemporaryName(const std::string& name) {
    const std::size_t from = !name.empty() && name[0] == '.' ? 1 : 0;
    if (name.size() < from + 22 || !isCacheName(name.substr(from, 22))) return false;
    return (name.size() == from + 29 && name[from + 22] == '.') ||
           (from == 1 && name.size() == 38 && name.compare(23, 7, ".orvik-") == 0);
}

// Removes temporaries older than a day (left by a process killed while writing; a younger one may
// still be being written), then the cache files used longest ago until the rest fit the limit.
void tidy(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    struct Entry {
        std::string name;
        std::uint64_t bytes;
        struct timespec used;
    };
    std::vector<Entry> caches;
    std::uint64_t total = 0;
    const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        const bool cache = isCacheName(name);
        if (!cache && !isTemporaryName(name)) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!cache) {
            if (st.st_mtim.tv_sec < dayAgo) unlinkat(dirfd(dir), name.c_str(), 0);
            continue;
        }
        caches.push_back({name, std::uint64_t(st.st_size), st.st_mtim});
        total += std::uint64_t(st.st_size);
    }
    std::sort(caches.begin(), caches.end(), [](const Entry& a, const Entry& b) {
        if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
        if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
        return a.name < b.name;
    });
    const std::uint64_t limit = folderLimit(folder);
    for (const Entry& e : caches) {
        if (total <= limit) break;
        if (unlinkat(dirfd(dir), e.name.c_str(), 0) == 0) total -= e.bytes;
    }
    closedir(dir);
}

// The blob at offset (a length and its bytes), its length checked against the file's size
// before anything is allocated.
bool readBlob(int fd, std::uint64_t size, std::uint64_t& offset, std::string& bytes) {
    std::uint64_t n = 0;
    if (size - offset < sizeof n || !readAt(fd, &n, sizeof n, off_t(offset))) return false;
    offset += sizeof n;
    if (n > size - offset) return false;
    bytes.resize(static_cast<std::size_t>(n));
    if (!readAt(fd, bytes.data(), bytes.size(), off_t(offset))) return false;
    offset += n;
    return true;
}

struct Header {
    char magic[8];
    std::uint64_t format, length, checksum;
};
static_assert(sizeof(Header) == headerBytes);

}  // namespace

std::string recordingKey(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string key;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::uint64_t size = std::uint64_t(st.st_size);
        const std::uint64_t edge = segmentBytes;
        const std::uint64_t headEnd = std::min(size, edge);
        const std::uint64_t tailStart = std::max(headEnd, size > edge ? size - edge : 0);
        std::vector<char> head(static_cast<std::size_t>(headEnd)), tail(static_cast<std::size_t>(size - tailStart));
        if (readAt(fd, head.data(), head.size(), 0) && readAt(fd, tail.data(), tail.size(), off_t(tailStart))) {
            ByteWriter out;
            out.putString(path);
            out.put(size);
            out.put(std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
            out.put(std::uint64_t(st.st_dev));
            out.put(std::uint64_t(st.st_ino));
            out.put(hashBytes(head.data(), head.size()));
            out.put(hashBytes(tail.data(), tail.size()));
            key = out.take();
        }
    }
    close(fd);
    return key;
}

std::string indexCacheFile(const std::string& folder, const std::string& path) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ULL;
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx.index", static_cast<unsigned long long>(hash));
    return folder + name;
}

CacheFile openIndexCache(const std::string& file, const std::string& key, CachedHead& head) {
    CacheFile none(nullptr, &std::fclose);
    // Not blocking on a FIFO, not following a link, and nothing read but from a regular file.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return none;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return none;
    const std::uint64_t size = std::uint64_t(st.st_size);
    Header h{};
    if (size < headerBytes || !readAt(fd, &h, sizeof h, 0) || std::memcmp(h.magic, magic, sizeof magic) != 0 ||
        h.format != format || h.length != size)
        return none;
    std::uint64_t state = 0;
    if (!hashFile(fd, headerBytes, size, state) || seal(state, h.format, h.length) != h.checksum) return none;

    std::uint64_t offset = headerBytes;
    std::string version, keyed, contents, columns;
    if (!readBlob(fd, size, offset, version) || version != ORVIK_VERSION || !readBlob(fd, size, offset, keyed) ||
        keyed != key || !readBlob(fd, size, offset, contents) || !readBlob(fd, size, offset, columns) ||
        !readBlob(fd, size, offset, head.check))
        return none;
    try {
        ByteReader in(contents.data(), contents.size());
        readContents(in, head.contents);
        if (!in.atEnd()) return none;
        ByteReader names(columns.data(), columns.size());
        head.columns.resize(names.count(8));
        for (std::string& name : head.columns) name = names.getString();
        if (!names.atEnd()) return none;
    } catch (const OrvikError&) {
        return none;
    }
    // Used now: the last to go when the folder is over its limit.
    futimens(fd, nullptr);
    CacheFile opened(fdopen(fd, "rb"), &std::fclose);
    if (!opened) return none;
    closer.fd = -1;
    if (std::fseek(opened.get(), long(offset), SEEK_SET) != 0) return none;
    return opened;
}

void writeIndexCache(const std::string& file, const std::string& key, const RecordingContents& contents,
                     const RecordingIndex& index, const std::string& check) {
    ByteWriter head;
    head.putString(ORVIK_VERSION);
    head.putString(key);
    ByteWriter contentBytes;
    writeContents(contents, contentBytes);
    head.putString(contentBytes.bytes());
    ByteWriter columns;
    columns.put<std::uint64_t>(index.columns().size());
    for (const std::string& name : index.columns()) columns.putString(name);
    head.putString(columns.bytes());
    head.putString(check);

    writeNewFile(file, [&](int fd) {
        SealingWriter writer{fd};
        std::FILE* out = fopencookie(&writer, "w", cookie_io_functions_t{nullptr, &SealingWriter::write, nullptr, nullptr});
        if (!out) return false;
        Header h{};
        std::memcpy(h.magic, magic, sizeof magic);
        bool ok = std::fwrite(&h, sizeof h, 1, out) == 1 &&
                  std::fwrite(head.bytes().data(), 1, head.bytes().size(), out) == head.bytes().size();
        {
            std::lock_guard<std::mutex> lock(writingMutex);
            if (writingHook) writingHook();
        }
        ok = ok && index.write(out);
        ok = std::fclose(out) == 0 && ok;
        if (!ok) return false;
        h.format = format;
        h.length = writer.written;
        h.checksum = seal(writer.hash.finish(), h.format, h.length);
        return writeAt(fd, &h, sizeof h, 0);
    });
    const std::size_t slash = file.rfind('/');
    tidy(slash == 0 ? "/" : file.substr(0, slash));
}

void setIndexCacheLimit(std::uint64_t bytes) { limitSet = bytes; }

void setIndexCacheWriting(std::function<void()> writing) {
    std::lock_guard<std::mutex> lock(writingMutex);
    writingHook = std::move(writing);
}

bool resealIndexCache(const std::string& file) {
    const int fd = open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    Header h{};
    std::uint64_t state = 0;
    bool ok = fstat(fd, &st) == 0 && std::uint64_t(st.st_size) >= headerBytes && readAt(fd, &h, sizeof h, 0) &&
              hashFile(fd, headerBytes, std::uint64_t(st.st_size), state);
    if (ok) {
        h.checksum = seal(state, h.format, h.length);
        ok = writeAt(fd, &h.checksum, sizeof h.checksum, checksumAt);
    }
    return close(fd) == 0 && ok;
}
