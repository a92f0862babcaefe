#include "export/data_csv.h"

#include <QIODevice>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "export/csv_cell.h"
#include "export/float_text.h"
#include "export/save_file.h"
#include "import/orvik_error.h"

namespace {

// Rows per block: large enough that handing blocks between threads costs nothing, small enough
// that the blocks in flight stay a few megabytes.
std::size_t blockRows(std::size_t channels) { return std::max<std::size_t>(64, 65536 / (channels + 1)); }

void formatRows(const SampleTable& table, std::size_t first, std::size_t last, std::string& out) {
    const std::size_t channels = table.channelCount();
    const std::size_t maxLine = kMaxTimeText + channels * (1 + kMaxFloatText) + 2;
    out.resize((last - first) * maxLine);
    char* p = &out[0];
    for (std::size_t r = first; r < last; ++r) {
        p = writeTimeText(table.row(r), p);
        for (std::size_t c = 0; c < channels; ++c) {
            *p++ = ',';
            if (table.hasValue(r, c)) p = writeFloatText(table.value(r, c), p);
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    out.resize(std::size_t(p - out.data()));
}

void reportProgress(const DataCsvOptions& options, std::size_t done, std::size_t total) {
    if (options.progress && !options.progress(total == 0 ? 1.0 : double(done) / double(total)))
        throw CancelledError();
}

// Workers format blocks of rows into a ring of buffers; the calling thread writes the buffers in
// block order, so the output is that of one thread.
class ParallelWriter {
public:
    ParallelWriter(const SampleTable& table, QIODevice& device, const DataCsvOptions& options, unsigned threads)
        : table_(table), device_(device), options_(options), rowsPerBlock_(blockRows(table.channelCount())) {
        blocks_ = (table.rowCount() + rowsPerBlock_ - 1) / rowsPerBlock_;
        slots_.resize(std::size_t(threads) * 4);
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    ~ParallelWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        workReady_.notify_all();
        for (auto& w : workers_) w.join();
    }

    void run() {
        for (std::size_t b = 0; b < blocks_; ++b) {
            Slot& slot = slots_[b % slots_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                blockDone_.wait(lock, [&] { return slot.block == b || failure_; });
                if (failure_) std::rethrow_exception(failure_);
            }
            writeAll(device_, slot.text);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.block = kNone;
                written_ = b + 1;
            }
            workReady_.notify_all();
            reportProgress(options_, std::min(written_ * rowsPerBlock_, table_.rowCount()), table_.rowCount());
        }
    }

private:
    static constexpr std::size_t kNone = ~std::size_t(0);
    struct Slot {
        std::size_t block = kNone;
        std::string text;
    };

    void work() {
        for (;;) {
            std::size_t b;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                workReady_.wait(lock, [&] { return stop_ || (next_ < blocks_ && next_ < written_ + slots_.size()); });
                if (stop_) return;
                b = next_++;
            }
            Slot& slot = slots_[b % slots_.size()];
            try {
                const std::size_t first = b * rowsPerBlock_;
                formatRows(table_, first, std::min(first + rowsPerBlock_, table_.rowCount()), slot.text);
                std::lock_guard<std::mutex> lock(mutex_);
                slot.block = b;
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            blockDone_.notify_all();
        }
    }

    const SampleTable& table_;
    QIODevice& device_;
    const DataCsvOptions& options_;
    const std::size_t rowsPerBlock_;
    std::size_t blocks_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable blockDone_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

}  // namespace

void writeDataCsv(const SampleTable& table, QIODevice& device, const DataCsvOptions& options) {
    std::string header = "Time";
    for (const std::string& name : table.channelNames()) {
        header += ',';
        appendCsvCell(header, name);
    }
    header += "\r\n";
    writeAll(device, header);

    const std::size_t rows = table.rowCount();
    const std::size_t perBlock = blockRows(table.channelCount());
    unsigned threads = options.threads > 0 ? unsigned(options.threads) : std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<std::size_t>(threads, (rows + perBlock - 1) / perBlock));

    if (threads <= 1) {
        std::string text;
        for (std::size_t first = 0; first < rows; first += perBlock) {
            const std::size_t last = std::min(first + perBlock, rows);
            formatRows(table, first, last, text);
            writeAll(device, text);
            reportProgress(options, last, rows);
        }
    } else {
        ParallelWriter(table, device, options, threads).run();
    }
    reportProgress(options, rows, rows);
}
