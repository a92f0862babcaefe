#include "import/large_recording.h"

#include "common/orvik_error.h"

std::shared_ptr<LargeRecording> openLargeRecording(std::shared_ptr<ReaderProcess> reader, const std::string& path,
                                                   const ReadProgress& progress, std::uint64_t memoryBudget) {
    auto recording = std::make_shared<LargeRecording>();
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
    recording->table = std::make_shared<PagedTable>(
        index, [reader](const std::vector<std::uint64_t>& start, std::uint64_t rows,
                        const std::function<void(const RowBlockView&)>& use) { reader->rowsAt(start, rows, use); });
    return recording;
}
