// The walk of a recording's file: its top-level groups, channel groups and record datasets, each
// checked as it is reached, into the recording's contents and either a finished table or the
// datasets kept to be read later, a column at a time.
#pragma once

#include <H5Cpp.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "import/dataset_checks.h"
#include "import/record_decoding.h"
#include "import/recording_reader.h"

namespace recording_read {

class Walker {
public:
    Walker(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget,
           const ReadVisit& visit);
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // Walks the file; with no kept sources, every dataset is read into the table, then merged.
    Recording run();

    // Keeps the datasets for a later read instead of reading them into the table: the walk then
    // only checks, and no table memory is reckoned against the budget.
    void keepSources(std::vector<DatasetSource>& sources) { sources_ = &sources; }
    // Where reading the kept sources adds to the channel summaries (those run() returned).
    void summarizeInto(std::vector<ChannelSummary>& summaries) { summaries_ = &summaries; }

    // The HDF5 path read from now on, for messages and the visit.
    void enter(const std::string& objectPath);

    // Reads source into sink from its place, failing as the read does.
    void readSourceAt(const DatasetSource& source, ValueSink& sink, bool summarize = true);
    // Reads every record of source into sink, and (unless summarize is false) what they tell into
    // the channel's summary.
    void readSource(const DatasetSource& source, ValueSink& sink, bool summarize = true);
    // readSourceAt for a source read as the file's bytes (rawFile) and a sink that takes no
    // samples (it is given none): only the records' stamps are read, on every core.
    void readStampsAt(const DatasetSource& source, ValueSink& sink);

    // Rethrows a failure of the read as the user sees it: with the file and the place.
    [[noreturn]] void fail(std::exception_ptr error);
    // The same for a failure at objectPath, from any thread: the walk's own place is left alone.
    [[noreturn]] void failAt(const std::string& objectPath, std::exception_ptr error) const;

    // Asks whether to go on; a negative fraction repeats the last one.
    void checkCancel(double fraction);

private:
    void walkRoot(H5::H5File& file, Recording& rec);
    std::vector<std::string> walkTopLevel(H5::Group& root, const std::string& name, bool prefixed,
                                          SampleTable& table, double index, double of);
    void walkChannel(H5::Group& parent, const std::string& name, const std::string& channelName,
                     SampleTable& table);
    void readDataset(H5::Group& group, const std::string& name, const std::string& channelName,
                     SampleTable& table);

    // One buffer for every read of the import, kept at its largest size: the first touch of fresh
    // memory costs more than the copy itself, so it is paid once, in huge pages where the kernel
    // offers them.
    unsigned char* readBuffer(std::size_t bytes);

    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> buffer_;
    std::size_t bufferBytes_ = 0;

    std::string path_;
    ReadProgress progress_;
    ReadVisit visit_;
    std::string at_;
    double fraction_ = 0;
    double rate_ = 10000.0;
    std::vector<ChannelSummary>* summaries_ = nullptr;
    std::vector<GroupAttributes>* attributes_ = nullptr;
    std::vector<DatasetSource>* sources_ = nullptr;  // set: datasets are kept for a later read
    std::uint64_t totalValues_ = 0;
    ImportMemory memory_;
};

}  // namespace recording_read
