#include "import/large_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "common/byte_stream.h"
#include "common/orvik_error.h"
#include "import/recording_image.h"

namespace {

constexpr char magic[8] = {'O', 'R', 'V', 'I', 'D', 'X', '0', '1'};

// What identifies the file a cached index was made of: its path, size and modification time.
struct FileKey {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    bool operator==(const FileKey& o) const { return path == o.path && size == o.size && modified == o.modified; }
};

bool keyOf(const std::string& path, FileKey& key) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    key.path = path;
    key.size = std::uint64_t(st.st_size);
    key.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// The cache file of a recording: a hash of its path, in the cache folder.
std::string cacheFile(const std::string& folder, const std::string& path) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ULL;
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx.index", static_cast<unsigned long long>(hash));
    return folder + name;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

bool writeBlob(std::FILE* file, const std::string& bytes) {
    const std::uint64_t n = bytes.size();
    return std::fwrite(&n, sizeof n, 1, file) == 1 && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool readBlob(std::FILE* file, std::string& bytes) {
    std::uint64_t n = 0;
    if (std::fread(&n, sizeof n, 1, file) != 1 || n > (std::uint64_t(1) << 32)) return false;
    bytes.resize(static_cast<std::size_t>(n));
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::string keyBytes(const FileKey& key) {
    ByteWriter out;
    out.putString(key.path);
    out.put(key.size);
    out.put(key.modified);
    return out.take();
}

// Writes the cache of a recording: to a new file beside it, renamed into place once complete.
void writeCache(const std::string& target, const FileKey& key, const LargeRecording& recording,
                const std::string& check) {
    const std::string folder = target.substr(0, target.rfind('/'));
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return;
    File file(fdopen(fd, "wb"), &std::fclose);
    if (!file) {
        close(fd);
        unlink(temporary.c_str());
        return;
    }
    ByteWriter contents;
    writeContents(recording.contents, contents);
    ByteWriter columns;
    columns.put<std::uint64_t>(recording.index->columns().size());
    for (const std::string& name : recording.index->columns()) columns.putString(name);
    bool ok = std::fwrite(magic, sizeof magic, 1, file.get()) == 1 && writeBlob(file.get(), keyBytes(key)) &&
              writeBlob(file.get(), contents.bytes()) && writeBlob(file.get(), columns.bytes()) &&
              writeBlob(file.get(), check) && recording.index->write(file.get());
    ok = std::fflush(file.get()) == 0 && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok || rename(temporary.c_str(), target.c_str()) != 0) unlink(temporary.c_str());
}

// The start of a cache file, when it holds the cache of exactly this file: the recording's
// contents, its columns and the reader's check; the index follows.
bool readCacheHead(std::FILE* file, const FileKey& key, LargeRecording& recording, std::vector<std::string>& columns,
                   std::string& check) {
    char head[sizeof magic];
    std::string keyed, contents, columnBytes;
    if (std::fread(head, sizeof head, 1, file) != 1 || std::memcmp(head, magic, sizeof magic) != 0 ||
        !readBlob(file, keyed) || keyed != keyBytes(key) || !readBlob(file, contents) ||
        !readBlob(file, columnBytes) || !readBlob(file, check))
        return false;
    try {
        ByteReader in(contents.data(), contents.size());
        readContents(in, recording.contents);
        ByteReader names(columnBytes.data(), columnBytes.size());
        columns.resize(names.count(8));
        for (std::string& name : columns) name = names.getString();
        return true;
    } catch (const OrvikError&) {
        return false;  // a cache that does not read back is not used
    }
}

std::shared_ptr<PagedTable> pagedThrough(const std::shared_ptr<const RecordingIndex>& index,
                                         const std::shared_ptr<ReaderProcess>& reader) {
    return std::make_shared<PagedTable>(
        index, [reader](const std::vector<std::uint64_t>& start, std::uint64_t rows,
                        const std::function<void(const RowBlockView&)>& use) { reader->rowsAt(start, rows, use); });
}

}  // namespace

std::string defaultIndexCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string folder;
    if (cache && cache[0] == '/') {
        folder = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        folder = std::string(home) + "/.cache";
    }
    return folder + "/orvik";
}

LargeRecording::~LargeRecording() {
    if (cacheWriter.joinable()) cacheWriter.join();
}

std::shared_ptr<LargeRecording> openLargeRecording(std::shared_ptr<ReaderProcess> reader, const std::string& path,
                                                   const ReadProgress& progress, std::uint64_t memoryBudget,
                                                   const std::string& cacheFolder) {
    auto recording = std::make_shared<LargeRecording>();
    FileKey key;
    const bool cached = !cacheFolder.empty() && keyOf(path, key);
    const std::string target = cached ? cacheFile(cacheFolder, path) : std::string();

    // A second open of an unchanged file: the index from the cache, and the reader told what its
    // pass over the records found, so that it only walks the file.
    std::string check;
    std::vector<std::string> columns;
    File file(cached ? std::fopen(target.c_str(), "rb") : nullptr, &std::fclose);
    if (file && readCacheHead(file.get(), key, *recording, columns, check)) {
        // The reader walks the file while the index is read here.
        bool same = false;
        std::exception_ptr failure;
        std::thread opening([&] {
            try {
                ReaderProcess::RowHandler handler;
                handler.start = [&](const RecordingContents&, const std::vector<std::string>& names, std::uint64_t) {
                    same = names == columns;
                };
                handler.rows = [](const RowBlockView&, std::uint64_t) {};
                reader->openChecked(path, check, handler, progress, memoryBudget);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        std::unique_ptr<RecordingIndex> index = RecordingIndex::read(file.get(), columns);
        const bool whole = index && std::fgetc(file.get()) == EOF;
        opening.join();
        file.reset();
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const CancelledError&) {
                throw;
            } catch (const OrvikError&) {
                // The file no longer matches what was cached: indexed again below.
            }
        } else if (same && whole) {
            recording->index = std::move(index);
            recording->reader = reader;
            recording->table = pagedThrough(recording->index, reader);
            recording->fromCache = true;
            return recording;
        }
        reader = std::make_shared<ReaderProcess>();
        recording = std::make_shared<LargeRecording>();
    }
    file.reset();

    std::shared_ptr<RecordingIndex> index;
    std::uint64_t values = 0;
    double fraction = 0;
    ReaderProcess::RowHandler handler;
    handler.start = [&](const RecordingContents& contents, const std::vector<std::string>& columns,
                        std::uint64_t total) {
        recording->contents = contents;
        index = std::make_shared<RecordingIndex>(columns);
        values = total;
    };
    handler.rows = [&](const RowBlockView& rows, std::uint64_t done) {
        index->add(rows);
        fraction = 0.5 + 0.5 * (values == 0 ? 1.0 : double(done) / double(values));
        if (progress && !progress(fraction)) throw CancelledError();
    };
    reader->open(
        path, handler,
        [&](double f) {
            // The reader reports its checks; the rows report themselves.
            if (!index) fraction = 0.5 * f;
            return !progress || progress(fraction);
        },
        memoryBudget);
    if (!index) throw OrvikError("the reader gave no rows", path);
    index->finish();
    recording->index = index;
    recording->reader = reader;
    recording->table = pagedThrough(index, reader);

    // The cache is written beside the viewing, and only helps: any failure leaves no file.
    const std::string parent = cacheFolder.substr(0, cacheFolder.rfind('/'));
    if (cached && !parent.empty()) mkdir(parent.c_str(), 0700);
    if (cached && (mkdir(cacheFolder.c_str(), 0700) == 0 || access(cacheFolder.c_str(), W_OK) == 0)) {
        LargeRecording* written = recording.get();
        const std::string knownCheck = reader->check();
        recording->cacheWriter = std::thread([written, target, key, knownCheck] {
            writeCache(target, key, *written, knownCheck);
        });
    }
    return recording;
}
