/*
 * Writes rows as CSV text, formatting blocks in parallel and writing them to the device from one
 * thread. Worker threads fill a ring of text buffers, which are handed over in row order to
 * Writer's bounded queue, and Writer gives used buffers back for later blocks. A device failure is
 * kept by the writing thread and rethrown to the caller by a later put() or flush(). Queued text
 * is certain to be written only after a flush, which finish() and the table form of write() do.
 */
#include "export/data_csv.h"

#include <QIODevice>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "export/csv_cell.h"
#include "export/float_text.h"
#include "export/save_file.h"

namespace {

// Rows per block: large enough that handing blocks between threads costs nothing, small enough
// that the blocks in flight stay a few megabytes.
std::size_t blockRows(std::size_t channels) {
    // 3 channels give 16384 rows per block; from 1023 channels on, the floor of 64 rows applies.
    return std::max<std::size_t>(64, 65536 / (channels + 1));
}

// Rows is the sample table or a block of merged rows: the same text from either.
template <bool shortest, class Rows>
void formatRows(const Rows& table, std::size_t first, std::size_t last, CsvText& out) {
    const std::size_t channels = table.channelCount();
    // Longest possible line: the time, a comma and a float per channel, then CR LF. Room is taken
    // once for the whole block and the loop below checks no bounds, so both constants must stay
    // true upper limits.
    const std::size_t maxLine = kMaxTimeText + channels * (1 + kMaxFloatText) + 2;
    char* p = out.room((last - first) * maxLine);
    for (std::size_t r = first; r < last; ++r) {
        p = writeTimeText(table.row(r), p);
        for (std::size_t c = 0; c < channels; ++c) {
            *p++ = ',';
            // A missing value leaves its cell empty; the comma is already written, so later
            // columns keep their place.
            if (table.hasValue(r, c))
                p = shortest ? writeShortestFloatText(table.value(r, c), p) : writeFloatText(table.value(r, c), p);
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    out.size = std::size_t(p - out.bytes.get());
}

void reportProgress(const DataCsvOptions& options, std::size_t done, std::size_t total) {
    // A table without rows counts as done, which avoids 0/0.
    if (options.progress && !options.progress(total == 0 ? 1.0 : double(done) / double(total)))
        throw CancelledError();
}

void writeHeader(const std::vector<std::string>& names, QIODevice& device) {
    std::string header = "Time";
    for (const std::string& name : names) {
        header += ',';
        appendCsvCell(header, name);
    }
    header += "\r\n";
    writeAll(device, header);
}

}  // namespace

// The thread that writes the formatted text, in the order it is handed over. At most `most`
// texts wait, so that a slow reader holds back the formatting rather than the memory growing.
struct DataCsvStream::Writer {
    explicit Writer(QIODevice& device, std::size_t most) : device_(device), most_(most) {
        // Started in the body, when every member that run() uses has been initialised.
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Makes run() return without taking further texts, so anything still queued is
            // dropped; flush() first to keep it.
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Takes text's bytes to write and gives it a spare buffer back.
    void put(CsvText& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || waiting_.size() < most_; });
        if (failure_) std::rethrow_exception(failure_);
        waiting_.push_back(std::move(text));
        // Leaves the caller an empty text, or below a used buffer whose memory can serve the next
        // block.
        text = CsvText();
        if (!spare_.empty()) {
            text = std::move(spare_.back());
            spare_.pop_back();
        }
        changed_.notify_all();
    }
    void flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough: the text being written has already left it, and busy_
        // stands for that one.
        changed_.wait(lock, [&] { return failure_ || (waiting_.empty() && !busy_); });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // After a failure the thread takes no more texts and waits only to be stopped.
            changed_.wait(lock, [&] { return stop_ || (!waiting_.empty() && !failure_); });
            if (stop_) return;
            CsvText text = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            // Unlocked during the slow device write, so put() can go on queueing.
            lock.unlock();
            std::exception_ptr failed;
            try {
                writeAll(device_, text.bytes.get(), text.size);
            } catch (...) {
                // An exception leaving the thread would end the process, so it is carried over to
                // the caller's thread.
                failed = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            if (failed) {
                // Never reset, so each later put() and flush() throws as well. The queued texts
                // go, since writing them would leave a gap in the output.
                failure_ = failed;
                waiting_.clear();
            }
            spare_.push_back(std::move(text));
            changed_.notify_all();
        }
    }

    QIODevice& device_;
    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CsvText> waiting_;
    std::vector<CsvText> spare_;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

namespace {

// Blocks of rows are formatted on every core into a ring of buffers and handed in order to write,
// so the output is that of one thread. written(rows) follows each block handed over.
template <class Rows, class Write, class Written>
void writeRows(const Rows& table, OrderedWorkers& workers, std::vector<CsvText>& texts, bool shortest, Write write,
               Written written) {
    const std::size_t rows = table.rowCount();
    const std::size_t perBlock = blockRows(table.channelCount());
    // Rounded up: 40000 rows at 16384 per block make 3 blocks, the last with 7232 rows.
    const std::size_t blocks = (rows + perBlock - 1) / perBlock;
    const std::size_t window = 4 * workers.threads();
    // One text per slot of the window. The vector is kept between calls and never shrinks, so
    // buffers are reused.
    texts.resize(std::max(texts.size(), window));
    workers.run(
        blocks, window,
        [&](std::size_t b, std::size_t slot) {
            const std::size_t first = b * perBlock, last = std::min((b + 1) * perBlock, rows);
            if (shortest)
                formatRows<true>(table, first, last, texts[slot]);
            else
                formatRows<false>(table, first, last, texts[slot]);
        },
        [&](std::size_t b, std::size_t slot) {
            write(texts[slot]);
            written(std::min((b + 1) * perBlock, rows));
        });
}

}  // namespace

void writeDataCsv(const SampleTable& table, QIODevice& device, const DataCsvOptions& options) {
    // The temporary stream lives to the end of this statement, and write() flushes before its
    // destructor stops the thread.
    DataCsvStream(table.channelNames(), device, options).write(table);
}

DataCsvStream::DataCsvStream(const std::vector<std::string>& columns, QIODevice& device, const DataCsvOptions& options)
    : device_(device),
      options_(options),
      columns_(columns.size()),
      workers_(std::make_unique<OrderedWorkers>(unsigned(std::max(0, options.threads)))) {
    // Written before the writing thread exists, so the header comes first and the device is not
    // used from two threads.
    writeHeader(columns, device_);
    writer_ = std::make_unique<Writer>(device_, 2 * std::size_t(workers_->threads()) + 2);
}

DataCsvStream::~DataCsvStream() = default;

void DataCsvStream::write(const RowBlockView& rows) {
    if (rows.channelCount() != columns_) throw OrvikError("a block of rows does not match the columns");
    // Returns once the block's text is queued, so a device failure may only show in a later call.
    writeRows(
        rows, *workers_, texts_, options_.shortestFloats, [&](CsvText& text) { writer_->put(text); },
        [](std::size_t) {});
}

void DataCsvStream::write(const SampleTable& table) {
    if (table.channelCount() != columns_) throw OrvikError("a table does not match the columns");
    const std::size_t rows = table.rowCount();
    // Progress counts rows handed to the queue, which may not have reached the device yet.
    writeRows(
        table, *workers_, texts_, options_.shortestFloats, [&](CsvText& text) { writer_->put(text); },
        [&](std::size_t done) { reportProgress(options_, done, rows); });
    // Waits for the device before the last report, so that completion is told only after all the
    // text is written.
    writer_->flush();
    reportProgress(options_, rows, rows);
}

void DataCsvStream::finish() {
    // Call after the last block of rows: destroying the stream does not wait for queued text.
    writer_->flush();
}
