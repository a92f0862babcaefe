#include "import/large_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/orvik_error.h"
#include "import/index_cache.h"

namespace {

// The rows of an index's recording from reader; the lowest level of the index is made from the
// pages the row source reads (and keeps in its cache).
std::shared_ptr<RowSource> pagedThrough(RecordingIndex& index, const std::shared_ptr<const RecordingIndex>& shared,
                                         const std::shared_ptr<ReaderProcess>& reader) {
    auto table = std::make_shared<RowSource>(
        shared, [reader](const std::vector<std::uint64_t>& start, std::uint64_t rows,
                         const std::function<void(const RowBlockView&)>& use) { reader->rowsAt(start, rows, use); });
    index.setPageReader([source = std::weak_ptr<RowSource>(table)](
                            std::size_t p, const std::function<void(const RowBlockView&)>& use) {
        const std::shared_ptr<RowSource> rows = source.lock();
        if (!rows) throw OrvikError("the recording is no longer open");
        use(rows->pin(p)->view());
    });
    return table;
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
    const std::string key = cacheFolder.empty() ? std::string() : recordingKey(path);
    const bool cached = !key.empty();
    const std::string target = cached ? indexCacheFile(cacheFolder, path) : std::string();

    // A second open of an unchanged file: the index from the cache, and the reader told what its
    // pass over the records found, so that it only walks the file.
    CachedHead head;
    CacheFile file = cached ? openIndexCache(target, key, head) : CacheFile(nullptr, &std::fclose);
    if (file) {
        const std::string& check = head.check;
        const std::vector<std::string>& columns = head.columns;
        recording->contents = std::move(head.contents);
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
            RecordingIndex& held = *index;
            recording->index = std::move(index);
            recording->reader = reader;
            recording->table = pagedThrough(held, recording->index, reader);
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
        index = std::make_shared<RecordingIndex>(columns, RecordingIndex::BaseLevel::OnDemand);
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
    recording->table = pagedThrough(*index, index, reader);

    // The cache is written beside the viewing, and only helps: any failure leaves no file.
    const std::string parent = cacheFolder.substr(0, cacheFolder.rfind('/'));
    if (cached && !parent.empty()) mkdir(parent.c_str(), 0700);
    if (cached && (mkdir(cacheFolder.c_str(), 0700) == 0 || access(cacheFolder.c_str(), W_OK) == 0)) {
        LargeRecording* written = recording.get();
        const std::string knownCheck = reader->check();
        recording->cacheWriter = std::thread([written, target, key, knownCheck] {
            writeIndexCache(target, key, written->contents, *written->index, knownCheck);
        });
    }
    return recording;
}
