/*
 * Walks an HDF5 recording from the root through groups and channels to datasets, and checks each
 * dataset's layout before its records are read. Without sources_ set, readDataset decodes the
 * records straight into the table, which run then finishes; with it set, datasets are only noted
 * there, and readSourceAt or readStampsAt read them after run. The methods share state through
 * members: at_ names the object in hand and places errors, rate_ carries over from channel to
 * channel, and summaries_ and attributes_ point to where results go.
 */
#include "import/recording_walk.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/natural_order.h"
#include "common/orvik_error.h"
#include "common/parallel.h"
#include "import/dataset_checks.h"
#include "import/group_attributes.h"
#include "import/h5_errors.h"

namespace recording_read {

namespace {

std::string joinPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// The text after the last space: "Rack 2" gives "2". A name without a space is kept whole, and one
// ending in a space gives an empty string.
std::string lastWord(const std::string& name) {
    const auto space = name.rfind(' ');
    return space == std::string::npos ? name : name.substr(space + 1);
}

// Element count of the array member of the record type: its datatype and dimensions.
std::pair<H5::ArrayType, std::vector<hsize_t>> arrayMember(const H5::CompType& type, const char* member) {
    const int index = type.getMemberIndex(member);  // throws when absent: caught below
    if (type.getMemberClass(static_cast<unsigned>(index)) != H5T_ARRAY)
        throw OrvikError(std::string("the record member \"") + member + "\" is not an array");
    H5::ArrayType array = type.getMemberArrayType(static_cast<unsigned>(index));
    const int rank = array.getArrayNDims();
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
    if (rank > 0) array.getArrayDims(dims.data());
    return {array, dims};
}

std::pair<H5::ArrayType, std::vector<hsize_t>> findArray(const H5::CompType& type, const char* member) {
    try {
        return arrayMember(type, member);
    } catch (const H5::Exception&) {
        throw OrvikError(std::string("the records have no member \"") + member + "\"");
    }
}

// The record starts of one sample dataset, for its channel's summary. Blocks share one length
// and rate, so the largest start-to-start step is the largest gap plus the block's own span.
struct RecordStarts {
    std::int64_t firstStart = std::numeric_limits<std::int64_t>::max(), lastStart = 0, previous = 0;
    std::int64_t widestStep = std::numeric_limits<std::int64_t>::min();
    SampleRow firstRecord, lastRecord;
    std::uint64_t records = 0;
    bool inOrder = true;

    void add(const SampleRow& time) {
        const std::int64_t start = nanosSinceEpoch(time);
        if (records > 0) {
            widestStep = std::max(widestStep, start - previous);
            inOrder = inOrder && start > previous;
        }
        if (start < firstStart) {
            firstStart = start;
            firstRecord = time;
        }
        if (start >= lastStart) {
            lastStart = start;
            lastRecord = time;
        }
        previous = start;
        ++records;
    }
};

// Folds one sample dataset's records into its channel's summary.
void addToSummary(ChannelSummary& summary, double rate, std::uint64_t records, std::int32_t count,
                  SampleRow first, SampleRow lastStart, std::int64_t widestStep, bool inOrder) {
    // A record's stamp is that of its first sample, so its last one lies count - 1 periods later:
    // at 1000 Hz with 100 samples, 99 ms after the start.
    const SampleRow last = sampleTime(lastStart.seconds, lastStart.nanoseconds, rate, count - 1);
    if (summary.samples == 0 || nanosSinceEpoch(first) < nanosSinceEpoch(summary.first))
        summary.first = first;
    if (summary.samples == 0 || nanosSinceEpoch(last) > nanosSinceEpoch(summary.last)) summary.last = last;
    // Inside a block of several samples neighbours are one period apart. A block of one sample has
    // no such pair, and minus infinity stands for no distance known yet.
    double gap = count > 1 ? 1.0 : -std::numeric_limits<double>::infinity();
    // At 1000 Hz with 100 samples a block, a step of 100 ms gives 100 - 99 = 1, seamless, and one
    // of 101 ms gives 2, one sample missing.
    if (records > 1) gap = std::max(gap, double(widestStep) * rate / 1e9 - double(count - 1));
    // The comparison is negated because largestGap starts as NaN: gap > NaN would be false and the
    // first distance would not be stored. A lone record of one sample leaves it at NaN.
    if (std::isfinite(gap) && !(gap <= summary.largestGap)) summary.largestGap = gap;
    summary.records += records;
    summary.samples += records * std::uint64_t(count);
    summary.recordsInTimeOrder = summary.recordsInTimeOrder && inOrder;
}

}  // namespace

Walker::Walker(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget,
               const ReadVisit& visit)
    : path_(path), progress_(progress), visit_(visit), memory_(double(memoryBudget)) {}

Walker::~Walker() = default;

Recording Walker::run() {
    captureH5Errors();
    clearH5ErrorStack();
    checkInputFile(path_);
    Recording rec;
    enter("/");
    std::optional<H5::H5File> file;
    try {
        file.emplace(path_, H5F_ACC_RDONLY);
    } catch (const H5::Exception& e) {
        throw OrvikError(describeH5Exception(e), path_);
    }
    try {
        // Both point into rec, which leaves with the return: a source read later with summarize on
        // needs summaries_ set to a vector that still exists.
        summaries_ = &rec.channelSummaries;
        attributes_ = &rec.attributes;
        walkRoot(*file, rec);
        // Everything needed is read: HDF5's caches go before the merge needs its memory.
        enter("/");
        file->close();
        file.reset();
        checkCancel(0.8);
        // The walk reports up to 0.8; finish() gets the last fifth, so its halfway point shows as
        // 0.9.
        rec.table.finish([this](double f) { return !progress_ || progress_(0.8 + 0.2 * f); });
    } catch (...) {
        fail(std::current_exception());
    }
    return rec;
}

// Called before the object is touched, so that at_ is right if the next call fails. It is a
// running position: a method that needs its own path later copies it first.
void Walker::enter(const std::string& objectPath) {
    at_ = objectPath;
    if (visit_) visit_(at_);
}

void Walker::readSourceAt(const DatasetSource& source, ValueSink& sink, bool summarize) {
    enter(source.path);
    try {
        readSource(source, sink, summarize);
    } catch (...) {
        fail(std::current_exception());
    }
}

void Walker::fail(std::exception_ptr error) {
    failAt(at_, error);
}

// Rethrows the error to sort it by type, adding the file and object path to those it knows.
// Cancellation goes on as it is, and so does a type with no handler here; the method therefore
// doesn't return normally.
void Walker::failAt(const std::string& objectPath, std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        throw;
    } catch (const OrvikError& e) {
        throw e.withContext(path_, objectPath);
    } catch (const H5::Exception& e) {
        throw OrvikError(describeH5Exception(e), path_, objectPath);
    } catch (const std::bad_alloc&) {
        throw OrvikError("not enough memory to read the recording", path_, objectPath);
    }
}

// A negative fraction asks only whether to go on and repeats the last one reported, for loops that
// don't know their share of the whole.
void Walker::checkCancel(double fraction) {
    if (fraction >= 0) fraction_ = fraction;
    if (progress_ && !progress_(fraction_)) throw CancelledError();
}

void Walker::walkRoot(H5::H5File& file, Recording& rec) {
    H5::Group root = file.openGroup("/");
    const hsize_t links = root.getNumObjs();
    const bool prefixed = links > 1;
    for (hsize_t i = 0; i < links; ++i) {
        enter("/");
        const std::string name = root.getObjnameByIdx(i);
        enter(joinPath("/", name));
        if (objectType(root, name) != H5O_TYPE_GROUP) continue;
        rec.topLevelGroups.push_back(name);
        rec.groupChannelLists.push_back(
            walkTopLevel(root, name, prefixed, rec.table, double(i), double(links)));
    }
}

std::vector<std::string> Walker::walkTopLevel(H5::Group& root, const std::string& name, bool prefixed,
                                              SampleTable& table, double index, double of) {
    // A copy, since enter overwrites at_ with each channel's path.
    const std::string groupPath = at_;
    H5::Group group = root.openGroup(name);
    attributes_->push_back(readGroupAttributes(group, groupPath));
    const hsize_t links = group.getNumObjs();
    std::vector<std::string> channels;
    for (hsize_t c = 0; c < links; ++c) {
        // In the second of two groups, with c at 5 of 10 links, this is 0.8 * (1 + 0.5) / 2 = 0.6.
        checkCancel(0.8 * (index + double(c) / double(links)) / of);
        enter(groupPath);
        const std::string child = group.getObjnameByIdx(c);
        enter(joinPath(groupPath, child));
        channels.insert(channels.begin() + static_cast<std::ptrdiff_t>(naturalLowerBound(channels, child)),
                        child);
        if (objectType(group, child) != H5O_TYPE_GROUP)
            throw OrvikError("a channel link that is not a group");
        // With a prefix, group "Rack A" and channel "CH1" give "A!CH1".
        const std::string channelName = prefixed ? lastWord(name) + "!" + child : child;
        walkChannel(group, child, channelName, table);
    }
    return channels;
}

void Walker::walkChannel(H5::Group& parent, const std::string& name, const std::string& channelName,
                         SampleTable& table) {
    const std::string channelPath = at_;
    H5::Group group = parent.openGroup(name);
    attributes_->push_back(readGroupAttributes(group, channelPath));
    enter(channelPath);
    ChannelSummary summary;
    summary.path = channelPath;
    summary.channelName = channelName;
    // The first spelling found wins. When neither exists rate_ keeps the value of an earlier
    // channel, so the order of the walk decides the rate.
    for (const char* attr : {"Sample Rate", "Sampling Rate"}) {
        if (group.attrExists(attr)) {
            enter(channelPath + " (attribute \"" + attr + "\")");
            rate_ = readRate(group.openAttribute(attr));
            enter(channelPath);
            summary.rateFromAttribute = true;
            break;
        }
    }
    summary.sampleRate = rate_;
    summary.largestGap = std::numeric_limits<double>::quiet_NaN();
    // Pushed before the datasets are read: they find their summary as the last one in the list.
    summaries_->push_back(std::move(summary));
    const hsize_t links = group.getNumObjs();
    for (hsize_t d = 0; d < links; ++d) {
        enter(channelPath);
        const std::string dataset = group.getObjnameByIdx(d);
        enter(joinPath(channelPath, dataset));
        if (objectType(group, dataset) != H5O_TYPE_DATASET)
            throw OrvikError("a record link that is not a dataset");
        readDataset(group, dataset, channelName, table);
    }
}

void Walker::readDataset(H5::Group& group, const std::string& name, const std::string& channelName,
                         SampleTable& table) {
    H5::DataSet dataset = group.openDataSet(name);
    if (dataset.getTypeClass() != H5T_COMPOUND) throw OrvikError("the dataset's records are not compound");
    const H5::CompType fileType = dataset.getCompType();
    const bool context = name.find("INFO") != std::string::npos;
    const auto [array, dims] = findArray(fileType, context ? "ContextFields" : "Samples");
    const bool floats = name == "IF_MEAS_FLOAT32";
    if (!context && !floats && name != "IF_MEAS_INT32") return;
    checkMemberBounds(fileType, 0);
    const H5::DSetCreatPropList create = dataset.getCreatePlist();
    checkFilters(create);

    std::uint64_t elements = 0;
    if (!productWithin(dims, maxArrayElements, elements))
        throw OrvikError("the records hold arrays of more than 65,535 elements");
    if (elements == 0) return;

    const H5::DataSpace fileSpace = dataset.getSpace();
    std::vector<hsize_t> extent;
    const std::uint64_t records = recordCount(fileSpace, extent);
    if (records == 0) return;
    // A context record counts as one value, a sample record as one per array element: 10 records
    // of 100 samples make 1000 values.
    const std::uint64_t values = context ? records : records * elements;
    // The total is subtracted from the limit rather than added to values, so the sum can't
    // overflow before it is tested. With sources_ set no table is filled and the limit doesn't
    // apply.
    if (!sources_ && values > maxValues - totalValues_)
        throw OrvikError("the recording holds more than 2,147,483,647 values, more than can be opened");
    totalValues_ += values;

    const H5::CompType memType = memoryType(context, floats, dims, elements);
    const std::size_t recordSize = memType.getSize();
    const std::int32_t shift = channelName.find("DIO") != std::string::npos ? 0 : 24;
    const std::string cjcName = channelName + "_CJC";
    const auto count = static_cast<std::int32_t>(elements);

    // Records stored exactly in the memory layout are copied as they are, every byte of them;
    // any other layout is converted member by member into a zero-filled buffer, so members
    // the file lacks read as zero.
    const bool converted = !(fileType == memType);
    memory_.reckon(create, fileType.getSize(), recordSize, records, values, context, converted, !sources_,
                   bufferBytes_);

    // The rate is taken now because later channels may change rate_. The summary is kept as an
    // index since summaries_ grows during the walk, which can move its elements.
    DatasetSource source{at_,
                         dataset,
                         fileSpace,
                         extent,
                         records,
                         memType,
                         recordSize,
                         converted,
                         context,
                         floats,
                         count,
                         shift,
                         rate_,
                         context ? cjcName : channelName,
                         summaries_->size() - 1};
    if (sources_) {
        findRawRecords(source);
        sources_->push_back(std::move(source));
    } else {
        SampleTableSink sink(table);
        readSource(source, sink);
    }
}

// Reads the dataset in batches into the shared buffer and decodes each into sink. The summary is
// touched only after the last batch, so a read that fails or is cancelled leaves it unchanged.
void Walker::readSource(const DatasetSource& source, ValueSink& sink, bool summarize) {
    RecordCursor cursor(source.dataset, source.fileSpace, source.extent, source.records, source.memType,
                        recordsPerRead(source.recordSize));
    const std::size_t bufferBytes = cursor.perRead() * source.recordSize;
    unsigned char* const buffer = readBuffer(bufferBytes);
    // The buffer may still hold another dataset's records, which would show through in members
    // this file type lacks.
    if (source.converted) std::memset(buffer, 0, bufferBytes);
    RecordStarts starts;
    std::uint64_t coldJunction = 0;
    for (std::size_t n; (n = cursor.next(buffer)) > 0;) {
        decodeRecords(source, buffer, n, sink, [&](const SampleRow& time) {
            if (source.context)
                ++coldJunction;
            else
                starts.add(time);
        });
        if (source.converted) std::memset(buffer, 0, bufferBytes);
        checkCancel(-1);
    }
    if (!summarize) return;
    ChannelSummary& summary = (*summaries_)[source.summary];
    summary.coldJunctionReadings += coldJunction;
    if (starts.records > 0)
        addToSummary(summary, source.rate, starts.records, source.count, starts.firstRecord,
                     starts.lastRecord, starts.widestStep, starts.inOrder);
}

// Reads only the first recordHeadBytes of each record and gives sink the stamps without samples.
// Tasks fill stamps in parallel, each its own range, so they need no lock; starts and sink are
// then fed in storage order on this thread.
void Walker::readStampsAt(const DatasetSource& source, ValueSink& sink) {
    // Stamps held at once (8 bytes each), and read by one task.
    constexpr std::uint64_t batch = std::uint64_t(1) << 20, stretch = std::uint64_t(1) << 15;
    enter(source.path);
    try {
        RecordStarts starts;
        std::vector<SampleRow> stamps;
        for (std::uint64_t first = 0; first < source.records; first += batch) {
            const std::size_t n = static_cast<std::size_t>(std::min(batch, source.records - first));
            stamps.resize(n);
            // Rounded up: 100,000 stamps make 4 tasks, and the last takes the remaining 1,696.
            runInParallel((n + stretch - 1) / stretch, [&](std::size_t k) {
                const std::size_t from = k * stretch, count = std::min<std::size_t>(stretch, n - from);
                std::vector<unsigned char> heads(count * recordHeadBytes);
                readRawRecords(source, first + from, count, recordHeadBytes, heads.data(), nullptr);
                for (std::size_t r = 0; r < count; ++r)
                    stamps[from + r] = recordTime(heads.data() + r * recordHeadBytes);
            });
            for (const SampleRow& time : stamps) {
                starts.add(time);
                // A null pointer stands for the samples; a sink given here has to get by with
                // their count.
                sink.floatBlock(source.column, time, source.rate, nullptr, source.count);
            }
            checkCancel(-1);
        }
        if (starts.records > 0)
            addToSummary((*summaries_)[source.summary], source.rate, starts.records, source.count,
                         starts.firstRecord, starts.lastRecord, starts.widestStep, starts.inOrder);
    } catch (...) {
        fail(std::current_exception());
    }
}

// Hands out the one buffer the reads share. It grows but doesn't shrink, its old contents aren't
// carried over, and a pointer from an earlier call is dead once a larger size is asked for.
unsigned char* Walker::readBuffer(std::size_t bytes) {
    if (bytes > bufferBytes_) {
        const std::size_t size = bufferSize(bytes);
        buffer_.reset(static_cast<unsigned char*>(std::aligned_alloc(bufferStep, size)));
        if (!buffer_) throw std::bad_alloc();
        madvise(buffer_.get(), size, MADV_HUGEPAGE);
        bufferBytes_ = size;
    }
    return buffer_.get();
}

}  // namespace recording_read
