#include "import/large_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "common/orvik_error.h"
#include "import/index_cache.h"

namespace {

// The first rows of a recording read while its index is read from the cache, for the first read
// of them (the table's first rows, shown as soon as the window has the recording): handed over
// once, to a read from the recording's start of no more rows than are held.
class FirstRows {
public:
    void take(const RowBlockView& b) {
        Block held;
        held.rows = b.rows;
        held.channels = b.channels;
        held.capacity = b.capacity;
        held.times.assign(b.times, b.times + b.rows);
        held.times.resize(b.capacity);
        held.has.assign(b.has, b.has + b.channels * RowBlockView::words(b.capacity));
        held.values.assign(b.values, b.values + b.channels * b.capacity);
        rows_ += b.rows;
        blocks_.push_back(std::move(held));
    }
    void clear() {
        blocks_.clear();
        rows_ = 0;
    }
    // Hands the rows to use when they are held, and forgets them; false when they are not.
    bool serve(const std::vector<std::uint64_t>& start, std::uint64_t rows,
               const std::function<void(const RowBlockView&)>& use) {
        std::vector<Block> blocks;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const bool fromTheStart =
                std::all_of(start.begin(), start.end(), [](std::uint64_t s) { return s == 0; });
            if (blocks_.empty() || rows > rows_ || !fromTheStart) return false;
            blocks.swap(blocks_);
            rows_ = 0;
        }
        for (const Block& b : blocks) {
            if (rows == 0) break;
            RowBlockView view{std::size_t(std::min<std::uint64_t>(b.rows, rows)), b.channels, b.capacity,
                              b.times.data(), b.has.data(), b.values.data()};
            rows -= view.rows;
            use(view);
        }
        return true;
    }

private:
    struct Block {
        std::size_t rows = 0, channels = 0, capacity = 0;
        std::vector<SampleRow> times;
        std::vector<std::uint64_t> has;
        std::vector<float> values;
    };
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::uint64_t rows_ = 0;
};

// The rows of an index's recording from reader; the lowest level of the index is made from the
// pages the row source reads (and keeps in its cache).
std::shared_ptr<RowSource> pagedThrough(RecordingIndex& index, const std::shared_ptr<const RecordingIndex>& shared,
                                         const std::shared_ptr<ReaderProcess>& reader,
                                         const std::shared_ptr<FirstRows>& first = nullptr) {
    auto table = std::make_shared<RowSource>(
        shared, [reader, first](const std::vector<std::uint64_t>& start, std::uint64_t rows,
                                const std::function<void(const RowBlockView&)>& use) {
            if (first && first->serve(start, rows, use)) return;
            reader->rowsAt(start, rows, use);
        });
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
        // The reader walks the file, and reads the rows the table shows first, while the index is
        // read here.
        bool same = false;
        std::exception_ptr failure;
        const auto first = std::make_shared<FirstRows>();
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
                return;
            }
            if (!same) return;
            try {
                reader->rowsAt(std::vector<std::uint64_t>(columns.size(), 0), RecordingIndex::pageRows,
                               [&](const RowBlockView& rows) { first->take(rows); });
            } catch (const OrvikError&) {
                // Read again when the table asks for them, and failing then as any read does.
                first->clear();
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
            recording->table = pagedThrough(held, recording->index, reader, first);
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
        // The index takes each block in one round of its threads.
        memoryBudget, ReaderProcess::largeBlockBytes, ReaderProcess::largeBlocks);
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
