#include "import/recording_reader.h"

#include <H5Cpp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <deque>
#include <map>
#include <set>
#include <optional>

#include <QString>

#include "common/byte_stream.h"
#include "common/natural_order.h"
#include "common/orvik_error.h"
#include "common/parallel.h"
#include "import/attribute_value.h"
#include "import/group_attributes.h"
#include "import/h5_errors.h"

namespace {

constexpr std::uint64_t maxArrayElements = 65535;
// Rows and values are indexed with 32 bits inside the table; more would not fit in memory anyway.
constexpr std::uint64_t maxValues = 2147483647;
// Bytes of records read at once: memory stays bounded whatever the dataset's size.
constexpr std::size_t bytesPerRead = std::size_t(4) << 20;
// The read buffer grows in steps of a huge page.
constexpr std::size_t bufferStep = std::size_t(2) << 20;

// What the table holds, in bytes, as table/sample_table.cpp lays it out: a float per value; a time
// stamp per value stored one by one (the cold-junction readings); an entry per block of samples in
// a std::vector, which may hold twice what it uses. A column grows by chunks that double up to
// 2 MiB, each at least 1 KiB, so it holds up to its own size again, at most 2 MiB, beyond what it
// uses. Then finish() merges: a row of 8 bytes per distinct time stamp, at most one per value,
// after sorting any channel whose stamps are out of order through a copy of them, a 4-byte index
// and std::stable_sort's buffer of half the index (and, for stamps stored one by one, new copies
// of values and stamps). Each value is reckoned at the dearer of the two.
constexpr double valueBytes = 4;
constexpr double stampBytes = 8;
constexpr double blockBytes = 2 * 32;
constexpr double mergeBytes = 8 + 4 + 2;
constexpr double columnChunk = 2 << 20;
constexpr double firstColumnChunk = 1 << 10;
constexpr double channelBytes = 512;  // a channel's name, lookup entry and summary
// HDF5 1.10 converts records through a buffer of 1 MiB, or of one record where that is larger,
// beside a background buffer for the same number of memory records. It keeps up to 1 MiB of a
// dataset's storage cached (chunks, or the sieve buffer of contiguous storage).
constexpr double conversionBytes = 1 << 20;
constexpr double storageCacheBytes = 1 << 20;

std::size_t recordsPerRead(std::size_t recordSize) {
    return std::max<std::size_t>(1, bytesPerRead / recordSize);
}
std::size_t bufferSize(std::size_t bytes) {
    return (bytes + bufferStep - 1) / bufferStep * bufferStep;
}

// Bytes as whole megabytes (10^6), for messages.
std::string megabytes(double bytes) {
    if (bytes > 0 && bytes < 500000) return "under 1 MB";
    return QString::number(bytes / 1e6, 'f', 0).toStdString() + " MB";
}

// HDF5 would open a FIFO and wait on it for ever, and reports a folder in terms of its own
// read calls: only regular files go on to HDF5.
void checkInputFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw OrvikError(std::strerror(errno), path);
    if (S_ISDIR(st.st_mode)) throw OrvikError("is a folder", path);
    if (!S_ISREG(st.st_mode)) throw OrvikError("is not a regular file", path);
}

std::string joinPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

std::string lastWord(const std::string& name) {
    const auto space = name.rfind(' ');
    return space == std::string::npos ? name : name.substr(space + 1);
}

// Product of extents, or nothing when it passes limit.
bool productWithin(const std::vector<hsize_t>& dims, std::uint64_t limit, std::uint64_t& product) {
    product = 1;
    for (hsize_t d : dims) {
        if (d == 0) {
            product = 0;
            return true;
        }
        if (product > limit / d) return false;
        product *= d;
    }
    return product <= limit;
}

// Reads a dataset's records in storage order, a bounded run at a time: whole trailing dimensions
// at once, a run along the first dimension that is not taken whole, single steps before it.
class RecordCursor {
public:
    // Starts at record firstRecord, or at the record before it where a read cannot start there
    // (whole trailing dimensions are read at once); firstRecord() tells where it starts.
    RecordCursor(H5::DataSet dataset, H5::DataSpace fileSpace, std::vector<hsize_t> extent,
                 std::uint64_t records, H5::CompType memType, std::size_t perRead, std::uint64_t firstRecord = 0)
        : dataset_(std::move(dataset)),
          fileSpace_(std::move(fileSpace)),
          extent_(std::move(extent)),
          records_(records),
          memType_(std::move(memType)),
          perRead_(perRead) {
        if (extent_.empty()) return;
        const std::size_t rank = extent_.size();
        level_ = rank - 1;
        while (level_ > 0 && inner_ * extent_[level_] <= perRead_) inner_ *= extent_[level_--];
        run_ = std::max<std::uint64_t>(1, std::min<std::uint64_t>(extent_[level_], perRead_ / inner_));
        start_.assign(rank, 0);
        count_.assign(rank, 1);
        for (std::size_t k = level_ + 1; k < rank; ++k) count_[k] = extent_[k];
        if (firstRecord > 0 && firstRecord < records_) {
            std::uint64_t step = firstRecord / inner_;  // in single steps down to the level
            done_ = first_ = step * inner_;
            for (std::size_t k = level_ + 1; k-- > 0;) {
                start_[k] = step % extent_[k];
                step /= extent_[k];
            }
        }
    }

    std::uint64_t firstRecord() const { return first_; }

    // Records in one read at most.
    std::size_t perRead() const { return static_cast<std::size_t>(std::min<std::uint64_t>(perRead_, records_)); }

    // Reads the next records into buffer, which holds perRead() of them; their number, 0 at the end.
    std::size_t next(unsigned char* buffer) {
        if (done_ >= records_) return 0;
        if (extent_.empty()) {  // a scalar dataset: one record
            dataset_.read(buffer, memType_, H5::DataSpace::ALL, H5::DataSpace::ALL);
            done_ = 1;
            return 1;
        }
        count_[level_] = std::min<hsize_t>(run_, extent_[level_] - start_[level_]);
        const std::uint64_t n = count_[level_] * inner_;
        H5::DataSpace selection(fileSpace_);
        selection.selectHyperslab(H5S_SELECT_SET, count_.data(), start_.data());
        const hsize_t memCount = n;
        H5::DataSpace memSpace(1, &memCount);
        dataset_.read(buffer, memType_, memSpace, selection);
        done_ += n;
        // Advance the odometer: the run along the level, then the single steps before it.
        start_[level_] += count_[level_];
        for (std::size_t k = level_; k > 0 && start_[k] >= extent_[k]; --k) {
            start_[k] = 0;
            ++start_[k - 1];
        }
        return static_cast<std::size_t>(n);
    }

private:
    H5::DataSet dataset_;
    H5::DataSpace fileSpace_;
    std::vector<hsize_t> extent_;
    std::uint64_t records_;
    H5::CompType memType_;
    std::uint64_t perRead_;
    std::size_t level_ = 0;
    std::uint64_t inner_ = 1, run_ = 1, done_ = 0, first_ = 0;
    std::vector<hsize_t> start_, count_;
};

// One sample or context dataset, checked and ready to be read: where its values go and how.
struct DatasetSource {
    std::string path;  // for messages
    H5::DataSet dataset;
    H5::DataSpace fileSpace;
    std::vector<hsize_t> extent;
    std::uint64_t records = 0;
    H5::CompType memType;
    std::size_t recordSize = 0;
    bool converted = false;
    bool context = false;
    bool floats = false;
    std::int32_t count = 0;  // samples per record
    std::int32_t shift = 0;
    double rate = 0;
    std::string column;  // the table column its values go to
    std::size_t summary = 0;
};

// Where a dataset's values go, record by record.
class ValueSink {
public:
    virtual ~ValueSink() = default;
    virtual void value(const std::string& column, const SampleRow& time, float value) = 0;
    virtual void floatBlock(const std::string& column, const SampleRow& time, double rate, const float* samples,
                            std::int32_t count) = 0;
    virtual void intBlock(const std::string& column, const SampleRow& time, double rate, std::int32_t shift,
                          const std::int32_t* samples, std::int32_t count) = 0;
};

class TableSink : public ValueSink {
public:
    explicit TableSink(SampleTable& table) : table_(table) {}
    void value(const std::string& column, const SampleRow& time, float value) override {
        table_.addValue(time.seconds, time.nanoseconds, column, value);
    }
    void floatBlock(const std::string& column, const SampleRow& time, double rate, const float* samples,
                    std::int32_t count) override {
        table_.addFloatSamples(time.seconds, time.nanoseconds, column, rate, samples, count);
    }
    void intBlock(const std::string& column, const SampleRow& time, double rate, std::int32_t shift,
                  const std::int32_t* samples, std::int32_t count) override {
        table_.addScaledIntSamples(time.seconds, time.nanoseconds, column, rate, shift, samples, count);
    }

private:
    SampleTable& table_;
};

// A record's time stamp: seconds, and picoseconds from two 32-bit halves truncated to
// nanoseconds.
SampleRow recordTime(const unsigned char* rec) {
    std::uint32_t seconds, upper, lower;
    std::memcpy(&seconds, rec, 4);
    std::memcpy(&upper, rec + 4, 4);
    std::memcpy(&lower, rec + 8, 4);
    const std::uint64_t picoseconds = (std::uint64_t(upper) << 32) | lower;
    return {seconds, static_cast<std::uint32_t>(picoseconds / 1000)};
}

// Hands the values of n records of source, laid out in its memory type at records, to sink; seen
// is told the time of every record that gave values.
template <class Seen>
void decodeRecords(const DatasetSource& source, const unsigned char* records, std::size_t n, ValueSink& sink,
                   Seen seen) {
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char* rec = records + k * source.recordSize;
        const SampleRow time = recordTime(rec);
        if (source.context) {
            std::uint32_t indicator;
            std::memcpy(&indicator, rec + 12, 4);
            if (indicator != 0x01000000U) continue;
            float value;
            std::memcpy(&value, rec + 16, 4);
            sink.value(source.column, time, value);
            seen(time);
            continue;
        }
        seen(time);
        if (source.floats) {
            sink.floatBlock(source.column, time, source.rate, reinterpret_cast<const float*>(rec + 12),
                            source.count);
        } else {
            sink.intBlock(source.column, time, source.rate, source.shift,
                          reinterpret_cast<const std::int32_t*>(rec + 12), source.count);
        }
    }
}

class Walker {
public:
    Walker(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget,
           const ReadVisit& visit)
        : path_(path), progress_(progress), visit_(visit), budget_(double(memoryBudget)) {}

    Recording run() {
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
            summaries_ = &rec.channelSummaries;
            attributes_ = &rec.attributes;
            walkRoot(*file, rec);
            // Everything needed is read: HDF5's caches go before the merge needs its memory.
            enter("/");
            file->close();
            file.reset();
            checkCancel(0.8);
            rec.table.finish([this](double f) { return !progress_ || progress_(0.8 + 0.2 * f); });
        } catch (...) {
            fail(std::current_exception());
        }
        return rec;
    }

    // Keeps the datasets for a later read instead of reading them into the table: the walk then
    // only checks, and no table memory is reckoned against the budget.
    void keepSources(std::vector<DatasetSource>& sources) { sources_ = &sources; }
    // Where reading the kept sources adds to the channel summaries (those run() returned).
    void summarizeInto(std::vector<ChannelSummary>& summaries) { summaries_ = &summaries; }

    void enter(const std::string& objectPath) {
        at_ = objectPath;
        if (visit_) visit_(at_);
    }

    // Reads source into sink from its place, failing as the read does.
    void readSourceAt(const DatasetSource& source, ValueSink& sink, bool summarize = true) {
        enter(source.path);
        try {
            readSource(source, sink, summarize);
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Rethrows a failure of the read as the user sees it: with the file and the place.
    [[noreturn]] void fail(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            throw;
        } catch (const OrvikError& e) {
            throw e.withContext(path_, at_);
        } catch (const H5::Exception& e) {
            throw OrvikError(describeH5Exception(e), path_, at_);
        } catch (const std::bad_alloc&) {
            throw OrvikError("not enough memory to read the recording", path_, at_);
        }
    }

    // Asks whether to go on; a negative fraction repeats the last one.
    void checkCancel(double fraction) {
        if (fraction >= 0) fraction_ = fraction;
        if (progress_ && !progress_(fraction_)) throw CancelledError();
    }

private:

    // Links leading out of the file are not followed: a recording is read from one file only.
    void checkLink(const H5::Group& group, const std::string& name) {
        H5L_info_t info;
        if (H5Lget_info(group.getId(), name.c_str(), &info, H5P_DEFAULT) < 0)
            throw OrvikError("the link cannot be read");
        if (info.type != H5L_TYPE_HARD && info.type != H5L_TYPE_SOFT)
            throw OrvikError(
                "the link points outside the file (external or user-defined links are not followed)");
    }

    H5O_type_t objectType(const H5::Group& group, const std::string& name) {
        checkLink(group, name);
        H5O_info_t info;
        if (H5Oget_info_by_name(group.getId(), name.c_str(), &info, H5P_DEFAULT) >= 0) return info.type;
        // A soft link whose target does not exist is a dangling link; anything else is damage
        // that the error stack describes.
        H5L_info_t link;
        if (H5Lget_info(group.getId(), name.c_str(), &link, H5P_DEFAULT) >= 0 && link.type == H5L_TYPE_SOFT &&
            H5Oexists_by_name(group.getId(), name.c_str(), H5P_DEFAULT) == 0)
            throw OrvikError("the link leads to no object (a dangling link)");
        throw OrvikError(describeLastH5Failure());
    }

    void walkRoot(H5::H5File& file, Recording& rec) {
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

    std::vector<std::string> walkTopLevel(H5::Group& root, const std::string& name, bool prefixed,
                                          SampleTable& table, double index, double of) {
        const std::string groupPath = at_;
        H5::Group group = root.openGroup(name);
        attributes_->push_back(readGroupAttributes(group, groupPath));
        const hsize_t links = group.getNumObjs();
        std::vector<std::string> channels;
        for (hsize_t c = 0; c < links; ++c) {
            checkCancel(0.8 * (index + double(c) / double(links)) / of);
            enter(groupPath);
            const std::string child = group.getObjnameByIdx(c);
            enter(joinPath(groupPath, child));
            channels.insert(
                channels.begin() + static_cast<std::ptrdiff_t>(naturalLowerBound(channels, child)), child);
            if (objectType(group, child) != H5O_TYPE_GROUP)
                throw OrvikError("a channel link that is not a group");
            const std::string channelName = prefixed ? lastWord(name) + "!" + child : child;
            walkChannel(group, child, channelName, table);
        }
        return channels;
    }

    void walkChannel(H5::Group& parent, const std::string& name, const std::string& channelName,
                     SampleTable& table) {
        const std::string channelPath = at_;
        H5::Group group = parent.openGroup(name);
        attributes_->push_back(readGroupAttributes(group, channelPath));
        enter(channelPath);
        ChannelSummary summary;
        summary.path = channelPath;
        summary.channelName = channelName;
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

    static double readRate(const H5::Attribute& attr) {
        const H5::DataSpace space = attr.getSpace();
        const hssize_t points = space.getSimpleExtentNpoints();
        if (space.getSimpleExtentType() == H5S_NULL || points != 1)
            throw OrvikError("the sample rate must be a single number, but the attribute holds " +
                             std::to_string(space.getSimpleExtentType() == H5S_NULL ? 0 : points) +
                             " values");
        const H5T_class_t cls = attr.getTypeClass();
        if (cls != H5T_INTEGER && cls != H5T_FLOAT) throw OrvikError("the sample rate is not a number");
        const std::string damage = numberTypeDamage(attr.getDataType());
        if (!damage.empty()) throw OrvikError("the sample rate has " + damage);
        double rate = 0;
        attr.read(H5::PredType::NATIVE_DOUBLE, &rate);
        if (!(rate > 0) || !std::isfinite(rate))
            throw OrvikError("the sample rate " + QString::number(rate, 'g', 17).toStdString() +
                             " is not a positive finite number");
        return rate;
    }

    // Element count of the array member of the record type: its datatype and dimensions.
    static std::pair<H5::ArrayType, std::vector<hsize_t>> arrayMember(const H5::CompType& type,
                                                                      const char* member) {
        const int index = type.getMemberIndex(member);  // throws when absent: caught below
        if (type.getMemberClass(static_cast<unsigned>(index)) != H5T_ARRAY)
            throw OrvikError(std::string("the record member \"") + member + "\" is not an array");
        H5::ArrayType array = type.getMemberArrayType(static_cast<unsigned>(index));
        const int rank = array.getArrayNDims();
        std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
        if (rank > 0) array.getArrayDims(dims.data());
        return {array, dims};
    }

    static std::pair<H5::ArrayType, std::vector<hsize_t>> findArray(const H5::CompType& type,
                                                                    const char* member) {
        try {
            return arrayMember(type, member);
        } catch (const H5::Exception&) {
            throw OrvikError(std::string("the records have no member \"") + member + "\"");
        }
    }

    void readDataset(H5::Group& group, const std::string& name, const std::string& channelName,
                     SampleTable& table) {
        H5::DataSet dataset = group.openDataSet(name);
        if (dataset.getTypeClass() != H5T_COMPOUND)
            throw OrvikError("the dataset's records are not compound");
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
        const std::uint64_t values = context ? records : records * elements;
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
        checkDeclaredSize(create, fileType.getSize(), recordSize, records, values, context, converted);

        DatasetSource source{at_,      dataset, fileSpace, extent, records,
                             memType,  recordSize, converted, context, floats,
                             count,    shift,   rate_,     context ? cjcName : channelName,
                             summaries_->size() - 1};
        if (sources_) {
            sources_->push_back(std::move(source));
        } else {
            TableSink sink(table);
            readSource(source, sink);
        }
    }

public:
    // Reads every record of source into sink, and (unless summarize is false) what they tell into
    // the channel's summary.
    void readSource(const DatasetSource& source, ValueSink& sink, bool summarize = true) {
        RecordCursor cursor(source.dataset, source.fileSpace, source.extent, source.records, source.memType,
                            recordsPerRead(source.recordSize));
        const std::size_t bufferBytes = cursor.perRead() * source.recordSize;
        unsigned char* const buffer = readBuffer(bufferBytes);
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
            addToSummary(summary, source.rate, starts.records, source.count, starts.firstRecord, starts.lastRecord,
                         starts.widestStep, starts.inOrder);
    }

private:
    // Records declared by the dataspace: one for a scalar, the product of the extent (filled in)
    // for a simple one, none for a null one.
    static std::uint64_t recordCount(const H5::DataSpace& fileSpace, std::vector<hsize_t>& extent) {
        std::uint64_t records = 0;
        if (fileSpace.getSimpleExtentType() == H5S_SCALAR) {
            records = 1;
        } else if (fileSpace.getSimpleExtentType() == H5S_SIMPLE) {
            extent.resize(static_cast<std::size_t>(fileSpace.getSimpleExtentNdims()));
            fileSpace.getSimpleExtentDims(extent.data());
            if (!productWithin(extent, maxValues, records))
                throw OrvikError("the dataset declares more records than can be read");
        }
        return records;
    }

    // Memory layout: the time members, then the array, packed. When the file stores exactly this
    // layout, HDF5 copies the records unconverted.
    static H5::CompType memoryType(bool context, bool floats, const std::vector<hsize_t>& dims,
                                   std::uint64_t elements) {
        const std::size_t head = context ? 16 : 12;
        H5::CompType memType(head + 4 * static_cast<std::size_t>(elements));
        memType.insertMember("TimeSeconds", 0, H5::PredType::NATIVE_UINT32);
        memType.insertMember("TimePicosecondsUpper", 4, H5::PredType::NATIVE_UINT32);
        memType.insertMember("TimePicosecondsLower", 8, H5::PredType::NATIVE_UINT32);
        const int rank = static_cast<int>(dims.size());
        if (context) {
            memType.insertMember("ContextIndicatorField", 12, H5::PredType::NATIVE_UINT32);
            memType.insertMember("ContextFields", 16,
                                 H5::ArrayType(H5::PredType::NATIVE_UINT32, rank, dims.data()));
        } else {
            memType.insertMember(
                "Samples", 12,
                H5::ArrayType(floats ? H5::PredType::NATIVE_FLOAT : H5::PredType::NATIVE_INT32, rank,
                              dims.data()));
        }
        return memType;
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
    static void addToSummary(ChannelSummary& summary, double rate, std::uint64_t records, std::int32_t count,
                             SampleRow first, SampleRow lastStart, std::int64_t widestStep, bool inOrder) {
        const SampleRow last = sampleTime(lastStart.seconds, lastStart.nanoseconds, rate, count - 1);
        if (summary.samples == 0 || nanosSinceEpoch(first) < nanosSinceEpoch(summary.first))
            summary.first = first;
        if (summary.samples == 0 || nanosSinceEpoch(last) > nanosSinceEpoch(summary.last))
            summary.last = last;
        double gap = count > 1 ? 1.0 : -std::numeric_limits<double>::infinity();
        if (records > 1) gap = std::max(gap, double(widestStep) * rate / 1e9 - double(count - 1));
        if (std::isfinite(gap) && !(gap <= summary.largestGap)) summary.largestGap = gap;
        summary.records += records;
        summary.samples += records * std::uint64_t(count);
        summary.recordsInTimeOrder = summary.recordsInTimeOrder && inOrder;
    }

    // HDF5 1.10 takes the member offsets of a stored compound type as they are: a member placed past
    // the end of its record makes the conversion read and write outside HDF5's buffers.
    static void checkMemberBounds(const H5::DataType& type, int depth) {
        if (depth > 8) throw OrvikError("the record type nests more than 8 levels deep");
        const H5T_class_t cls = type.getClass();
        if (cls == H5T_ARRAY) {
            checkMemberBounds(type.getSuper(), depth + 1);
        } else if (cls == H5T_COMPOUND) {
            const H5::CompType compound(type.getId());
            const std::size_t size = compound.getSize();
            const int members = compound.getNmembers();
            for (int m = 0; m < members; ++m) {
                const auto index = static_cast<unsigned>(m);
                const std::size_t offset = compound.getMemberOffset(index);
                const H5::DataType member = compound.getMemberDataType(index);
                if (offset > size || member.getSize() > size - offset)
                    throw OrvikError("the record member \"" + compound.getMemberName(index) +
                                     "\" lies outside its " + std::to_string(size) + "-byte record");
                checkMemberBounds(member, depth + 1);
            }
        } else {
            // A member converted into the memory layout goes through HDF5's bit-by-bit conversion.
            const std::string damage = numberTypeDamage(type);
            if (!damage.empty()) throw OrvikError("the record type has " + damage);
        }
    }

    // A filter that HDF5 cannot load fails deep inside the first read; name it before that.
    static void checkFilters(const H5::DSetCreatPropList& create) {
        const int filters = H5Pget_nfilters(create.getId());
        for (int i = 0; i < filters; ++i) {
            unsigned flags = 0;
            std::size_t values = 0;
            char stored[64] = {};
            unsigned config = 0;
            const H5Z_filter_t id = H5Pget_filter2(create.getId(), unsigned(i), &flags, &values, nullptr,
                                                   sizeof stored, stored, &config);
            if (id < 0 || (flags & H5Z_FLAG_OPTIONAL) || H5Zfilter_avail(id) > 0) continue;
            throw OrvikError(
                "the records are compressed with " + filterName(id, stored) +
                ", which is not installed here: install its HDF5 filter plugin to read this file");
        }
    }

    static std::string filterName(H5Z_filter_t id, const char* stored) {
        static const std::pair<H5Z_filter_t, const char*> known[] = {
            {307, "bzip2"}, {32000, "LZF"},       {32001, "Blosc"}, {32004, "LZ4"},   {32008, "bitshuffle"},
            {32013, "ZFP"}, {32015, "Zstandard"}, {32017, "SZ"},    {32026, "Blosc2"}};
        std::string name;
        for (const auto& [number, text] : known)
            if (number == id) name = text;
        if (name.empty()) name = *stored ? std::string(stored) : std::string("an unknown filter");
        return name + " (HDF5 filter " + std::to_string(id) + ")";
    }

    // A header's sizes are claims: a file of a few kilobytes can declare billions of records, or one
    // record of gigabytes, and HDF5 allocates and fills whatever it declares; records it never
    // wrote read as the fill value, as they should. So what reading a dataset will make the import
    // hold is reckoned before anything of its size is allocated, and the import stops when that
    // would pass its budget. Records kept in other files are refused outright.
    void checkDeclaredSize(const H5::DSetCreatPropList& create, std::size_t fileRecordBytes,
                           std::size_t recordSize, std::uint64_t records, std::uint64_t values, bool context,
                           bool converted) {
        const hid_t plist = create.getId();
        const H5D_layout_t layout = H5Pget_layout(plist);
        if (layout == H5D_VIRTUAL)
            throw OrvikError("the records are mapped from other datasets (virtual datasets are not read)");
        if (H5Pget_external_count(plist) != 0)
            throw OrvikError("the records are stored in other files (external storage is not read)");

        const auto column = [](double bytes) {
            return bytes + std::min(bytes + firstColumnChunk, columnChunk);
        };
        const double n = double(values);
        double table = channelBytes + column(n * valueBytes) + n * mergeBytes;
        table +=
            context ? column(n * stampBytes) + n * (valueBytes + stampBytes) : double(records) * blockBytes;
        if (sources_) table = 0;  // read later, a block at a time, into no table

        const auto perRead =
            static_cast<std::size_t>(std::min<std::uint64_t>(recordsPerRead(recordSize), records));
        const double buffer = double(std::max(bufferBytes_, bufferSize(perRead * recordSize)));

        double hdf5 = 0;
        if (converted) {
            const double widest = double(std::max(fileRecordBytes, recordSize));
            const double strip = std::max(1.0, std::floor(conversionBytes / widest));
            hdf5 += strip * (widest + double(recordSize));
        }
        if (layout == H5D_CHUNKED || layout == H5D_CONTIGUOUS) hdf5 += storageCacheBytes;
        // A filtered chunk is expanded whole.
        if (layout == H5D_CHUNKED && H5Pget_nfilters(plist) > 0) {
            hsize_t chunk[H5S_MAX_RANK];
            const int rank = H5Pget_chunk(plist, H5S_MAX_RANK, chunk);
            double chunkRecords = 1;
            for (int k = 0; k < rank; ++k) chunkRecords *= double(chunk[k]);
            hdf5 += chunkRecords * double(fileRecordBytes);
        }

        if (tableBytes_ + table + buffer + hdf5 > budget_)
            throw OrvikError("reading this dataset would take the import past the " + megabytes(budget_) +
                             " of memory it may use: its " + std::to_string(records) +
                             (records == 1 ? " record of " : " records of ") +
                             std::to_string(fileRecordBytes) + " bytes would need about " +
                             megabytes(table + buffer + hdf5) + " (" + megabytes(table) + " in the table, " +
                             megabytes(buffer) + " of read buffer, " + megabytes(hdf5) +
                             " of HDF5 buffers) beside the " + megabytes(tableBytes_) +
                             " held for the datasets read before it");
        tableBytes_ += table;
    }

    // One buffer for every read of the import, kept at its largest size: the first touch of fresh
    // memory costs more than the copy itself, so it is paid once, in huge pages where the kernel
    // offers them.
    unsigned char* readBuffer(std::size_t bytes) {
        if (bytes > bufferBytes_) {
            const std::size_t size = bufferSize(bytes);
            buffer_.reset(static_cast<unsigned char*>(std::aligned_alloc(bufferStep, size)));
            if (!buffer_) throw std::bad_alloc();
            madvise(buffer_.get(), size, MADV_HUGEPAGE);
            bufferBytes_ = size;
        }
        return buffer_.get();
    }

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
    double budget_;          // bytes the import may hold
    double tableBytes_ = 0;  // what the datasets read so far hold in the table, reckoned as each starts
};


// What places a record's values in time: its stamp, and for a block its rate and length. Two
// columns whose records have the same signatures, in order, have the same stamps.
struct RecordSignature {
    SampleRow time;
    std::uint64_t rateBits = 0;  // 0 for a value stored with its own stamp
    std::int32_t count = 1;
    bool operator==(const RecordSignature& o) const {
        return time == o.time && rateBits == o.rateBits && count == o.count;
    }
};

RecordSignature signatureOf(const SampleRow& time, double rate, std::int32_t count) {
    RecordSignature s;
    s.time = time;
    std::memcpy(&s.rateBits, &rate, sizeof rate);
    s.count = count;
    return s;
}

// Checks, as both are read, that a follower's records have its leader's signatures, one by one:
// whichever is ahead waits in a queue for the other.
class SignatureMatch {
public:
    void fromLeader(const RecordSignature& s) { meet(s, followerAhead_, leaderAhead_); }
    void fromFollower(const RecordSignature& s) { meet(s, leaderAhead_, followerAhead_); }
    bool balanced() const { return leaderAhead_.empty() && followerAhead_.empty(); }

private:
    static void meet(const RecordSignature& s, std::deque<RecordSignature>& other, std::deque<RecordSignature>& mine) {
        if (other.empty()) {
            mine.push_back(s);
            return;
        }
        if (!(other.front() == s)) throw OrvikError("two columns that share their time stamps differ in a record");
        other.pop_front();
    }
    std::deque<RecordSignature> leaderAhead_, followerAhead_;
};

// Appends a column's samples, one by one, as the table would store them; a column that follows
// another appends its values alone, and both hand their record signatures to the matches.
class StretchSink : public ValueSink {
public:
    StretchSink(std::vector<SampleRow>& times, std::vector<float>& values, bool stamps,
                const std::vector<SignatureMatch*>& matches)
        : times_(times), values_(values), stamps_(stamps), matches_(matches) {}
    void value(const std::string&, const SampleRow& time, float value) override {
        signed_(signatureOf(time, 0.0, 1));
        if (stamps_) times_.push_back(time);
        values_.push_back(value);
    }
    void floatBlock(const std::string&, const SampleRow& time, double rate, const float* samples,
                    std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkBlock(rate, count);
        signed_(signatureOf(time, rate, count));
        if (stamps_)
            for (std::int32_t i = 0; i < count; ++i) times_.push_back(sampleTime(time.seconds, time.nanoseconds, rate, i));
        values_.insert(values_.end(), samples, samples + count);
    }
    void intBlock(const std::string&, const SampleRow& time, double rate, std::int32_t shift,
                  const std::int32_t* samples, std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkShift(shift);
        SampleTable::checkBlock(rate, count);
        signed_(signatureOf(time, rate, count));
        if (stamps_)
            for (std::int32_t i = 0; i < count; ++i) times_.push_back(sampleTime(time.seconds, time.nanoseconds, rate, i));
        const float divisor = static_cast<float>(1 << shift);
        for (std::int32_t i = 0; i < count; ++i) values_.push_back(static_cast<float>(samples[i]) / divisor);
    }

private:
    void signed_(const RecordSignature& s) {
        for (SignatureMatch* m : matches_) {
            if (stamps_)
                m->fromLeader(s);
            else
                m->fromFollower(s);
        }
    }
    std::vector<SampleRow>& times_;
    std::vector<float>& values_;
    bool stamps_;
    std::vector<SignatureMatch*> matches_;
};

// What one pass over the records tells of each column: its values, and whether their stamps come
// strictly increasing; the columns in the order their first values came.
class ColumnCheck : public ValueSink {
public:
    struct Column {
        std::uint64_t values = 0;
        SampleRow last;
        bool inOrder = true;
        std::uint64_t records = 0;
        std::uint64_t signatures = 1469598103934665603ULL;  // a hash of the record signatures
    };

    void value(const std::string& column, const SampleRow& time, float) override { add(column, &time, 1, 0, 0); }
    void floatBlock(const std::string& column, const SampleRow& time, double rate, const float*,
                    std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkBlock(rate, count);
        add(column, &time, count, rate, 1);
    }
    void intBlock(const std::string& column, const SampleRow& time, double rate, std::int32_t shift,
                  const std::int32_t*, std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkShift(shift);
        SampleTable::checkBlock(rate, count);
        add(column, &time, count, rate, 1);
    }

    std::map<std::string, Column> columns;
    std::vector<std::string> firstSeen;

private:
    void add(const std::string& name, const SampleRow* start, std::int32_t count, double rate, int block) {
        auto found = columns.find(name);
        if (found == columns.end()) {
            found = columns.emplace(name, Column()).first;
            firstSeen.push_back(name);
        }
        Column& c = found->second;
        const RecordSignature signature = signatureOf(*start, block ? rate : 0.0, block ? count : 1);
        for (std::uint64_t v : {std::uint64_t(signature.time.seconds), std::uint64_t(signature.time.nanoseconds),
                                signature.rateBits, std::uint64_t(std::uint32_t(signature.count))})
            c.signatures = (c.signatures ^ v) * 1099511628211ULL;
        ++c.records;
        // A block's own stamps are checked as a whole; then its first against the column's last.
        const SampleRow first = block ? sampleTime(start->seconds, start->nanoseconds, rate, 0) : *start;
        if (c.values > 0 && c.inOrder && !rowBefore(c.last, first)) c.inOrder = false;
        if (block && count > 1) {
            if (c.inOrder && !blockStampsIncrease(start->seconds, start->nanoseconds, rate, count)) c.inOrder = false;
            c.last = sampleTime(start->seconds, start->nanoseconds, rate, count - 1);
        } else {
            c.last = first;
        }
        c.values += std::uint64_t(count);
    }
};

// A column whose stamps come in order, read from its datasets as the merge asks for them.
class SourceChannel : public ChannelStream {
public:
    // stamps false: the column follows another and hands out values alone; matches check its
    // records against the other's.
    // skip: values to leave out at the start, as a read from that place in the column. A sample
    // dataset's records all hold the same number of values, so the datasets and records before
    // it are not read; a context dataset's are read and left out.
    SourceChannel(Walker& walker, std::vector<const DatasetSource*> sources, bool stamps = true,
                  std::vector<SignatureMatch*> matches = {}, std::uint64_t skip = 0)
        : walker_(walker), sources_(std::move(sources)), stamps_(stamps), matches_(std::move(matches)) {
        while (skip > 0 && source_ < sources_.size()) {
            const DatasetSource& s = *sources_[source_];
            if (s.context) break;
            const std::uint64_t perRecord = std::uint64_t(std::max<std::int32_t>(s.count, 0));
            const std::uint64_t held = perRecord * s.records;
            if (skip >= held) {
                skip -= held;
                ++source_;
                continue;
            }
            firstRecord_ = skip / perRecord;
            skip -= firstRecord_ * perRecord;
            break;
        }
        skip_ = skip;
    }

    bool next(ChannelStretch& stretch) override {
        times_.clear();
        values_.clear();
        StretchSink sink(times_, values_, stamps_, matches_);
        while (values_.empty()) {
            if (!cursor_) {
                if (source_ >= sources_.size()) return false;
                const DatasetSource& s = *sources_[source_];
                // A few records at a time: every column has a cursor open at once.
                const std::size_t perRead = std::max<std::size_t>(1, readBytes / s.recordSize);
                cursor_ = std::make_unique<RecordCursor>(s.dataset, s.fileSpace, s.extent, s.records, s.memType, perRead,
                                                         firstRecord_);
                // Records before the wanted one that the cursor starts with are left out too.
                skip_ += (firstRecord_ - cursor_->firstRecord()) * std::uint64_t(std::max<std::int32_t>(s.count, 0));
                firstRecord_ = 0;
                buffer_.assign(cursor_->perRead() * s.recordSize, 0);
            }
            const DatasetSource& s = *sources_[source_];
            try {
                const std::size_t n = cursor_->next(buffer_.data());
                if (n == 0) {
                    cursor_.reset();
                    ++source_;
                    continue;
                }
                decodeRecords(s, buffer_.data(), n, sink, [](const SampleRow&) {});
                if (s.converted) std::fill(buffer_.begin(), buffer_.end(), 0);
                if (skip_ > 0) {
                    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, values_.size()));
                    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(drop));
                    if (stamps_) times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
                    skip_ -= drop;
                }
            } catch (...) {
                walker_.enter(s.path);
                walker_.fail(std::current_exception());
            }
        }
        stretch = {stamps_ ? times_.data() : nullptr, values_.data(), values_.size()};
        return true;
    }

private:
    static constexpr std::size_t readBytes = std::size_t(256) << 10;

    Walker& walker_;
    std::vector<const DatasetSource*> sources_;
    bool stamps_;
    std::vector<SignatureMatch*> matches_;
    std::size_t source_ = 0;
    std::uint64_t firstRecord_ = 0;  // where the first cursor starts
    std::uint64_t skip_ = 0;         // values still to leave out
    std::unique_ptr<RecordCursor> cursor_;
    std::vector<unsigned char> buffer_;
    std::vector<SampleRow> times_;
    std::vector<float> values_;
};

// A column held whole in time order (its stamps came out of order).
struct SortedColumn {
    std::vector<SampleRow> times;
    std::vector<float> values;
};

// A sorted column from a place on.
class SortedSlice : public ChannelStream {
public:
    SortedSlice(std::shared_ptr<const SortedColumn> column, std::uint64_t skip)
        : column_(std::move(column)), at_(std::min<std::uint64_t>(skip, column_->values.size())) {}
    bool next(ChannelStretch& stretch) override {
        const std::size_t n = column_->values.size();
        if (at_ >= n) return false;
        stretch = {column_->times.data() + at_, column_->values.data() + at_, n - at_};
        at_ = n;
        return true;
    }

private:
    std::shared_ptr<const SortedColumn> column_;
    std::size_t at_;
};

// Counts what the merge has taken of a column.
class CountedChannel : public ChannelStream {
public:
    CountedChannel(std::unique_ptr<ChannelStream> inner, std::uint64_t& done) : inner_(std::move(inner)), done_(done) {}
    bool next(ChannelStretch& stretch) override {
        if (!inner_->next(stretch)) return false;
        done_ += stretch.count;
        return true;
    }

private:
    std::unique_ptr<ChannelStream> inner_;
    std::uint64_t& done_;
};

}  // namespace

// Half of physical memory: the viewer's plot, models and exports, and whatever else runs on the
// machine, need the other half, and the reckoning leaves out what finish() marks per row for each
// time base that lacks some rows (a few bytes per value once a dozen channels share no stamps).
// Past physical memory the machine would swap for hours rather than fail.
Recording readRecording(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget,
                        const ReadVisit& visit) {
    return Walker(path, progress, memoryBudget, visit).run();
}

struct RecordingStream::State {
    State(const std::string& path, const ReadProgress& progress, std::uint64_t budget, const ReadVisit& visit)
        : walker(path, progress, budget, visit) {}
    Walker walker;
    std::vector<DatasetSource> sources;
    Recording contents;
    std::vector<std::string> columns;
    std::uint64_t values = 0;
    std::uint64_t done = 0;
    std::vector<std::unique_ptr<SignatureMatch>> matches;  // of the columns that share stamps
    std::unique_ptr<StreamMerge> merge;
    std::string check;  // what the pass over the records found, in byte form
    // How the merge is made: each column's leader, datasets, and values when held sorted.
    std::vector<std::size_t> follows;
    std::vector<std::vector<const DatasetSource*>> mine;
    std::vector<std::shared_ptr<const SortedColumn>> sorted;

    // A merge whose column c starts after its first positions[c] values.
    void start(const std::vector<std::uint64_t>& positions) {
        const std::size_t n = follows.size();
        matches.clear();
        std::vector<std::vector<SignatureMatch*>> leaderMatches(n);
        std::vector<SignatureMatch*> followerMatch(n, nullptr);
        for (std::size_t c = 0; c < n; ++c) {
            if (follows[c] == c) continue;
            matches.push_back(std::make_unique<SignatureMatch>());
            leaderMatches[follows[c]].push_back(matches.back().get());
            followerMatch[c] = matches.back().get();
        }
        std::vector<std::unique_ptr<ChannelStream>> channels;
        for (std::size_t c = 0; c < n; ++c) {
            std::unique_ptr<ChannelStream> channel;
            if (follows[c] != c)
                channel = std::make_unique<SourceChannel>(walker, mine[c], false,
                                                          std::vector<SignatureMatch*>{followerMatch[c]}, positions[c]);
            else if (sorted[c])
                channel = std::make_unique<SortedSlice>(sorted[c], positions[c]);
            else
                channel = std::make_unique<SourceChannel>(walker, mine[c], true, leaderMatches[c], positions[c]);
            channels.push_back(std::make_unique<CountedChannel>(std::move(channel), done));
        }
        done = 0;  // the merge takes the first stretches as it starts
        for (std::uint64_t p : positions) done += p;
        // The merge's windows run on half the cores (the other half format what it gives, in the
        // caller), up to eight (each thread's stack counts against the reader's memory limit);
        // on two cores or fewer it runs on this thread alone, as the records are read.
        MergeOptions options;
        options.threads = std::max(1u, std::min(8u, usableCores() / 2));
        merge = std::make_unique<StreamMerge>(std::move(channels), follows, options);
    }
};

RecordingStream::RecordingStream(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget,
                                 const ReadVisit& visit, bool rows, const std::string* knownCheck)
    : state_(std::make_unique<State>(path, progress, memoryBudget, visit)) {
    State& st = *state_;
    st.walker.keepSources(st.sources);
    st.contents = st.walker.run();
    st.walker.summarizeInto(st.contents.channelSummaries);

    // One pass over every record: each column's values, and whether they come in order; or what
    // such a pass found before, given back.
    ColumnCheck check;
    if (knownCheck) {
        ByteReader in(knownCheck->data(), knownCheck->size());
        const std::size_t n = in.count(8);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = in.getString();
            ColumnCheck::Column column;
            column.values = in.get<std::uint64_t>();
            column.last = in.get<SampleRow>();
            column.inOrder = in.get<std::uint8_t>() != 0;
            column.records = in.get<std::uint64_t>();
            column.signatures = in.get<std::uint64_t>();
            if (!check.columns.emplace(name, column).second) ByteReader::malformed();
            check.firstSeen.push_back(name);
        }
        // Every column names a dataset of the file as it is now, and every dataset a column.
        std::set<std::string> named;
        for (const DatasetSource& source : st.sources) named.insert(source.column);
        for (const auto& [name, column] : check.columns)
            if (!named.count(name)) throw OrvikError("the recording has changed since it was indexed", path);
        for (const std::string& name : named)
            if (!check.columns.count(name)) throw OrvikError("the recording has changed since it was indexed", path);
    } else {
        std::uint64_t records = 0, read = 0;
        for (const DatasetSource& source : st.sources) records += source.records;
        for (const DatasetSource& source : st.sources) {
            st.walker.checkCancel(0.8 * double(read) / double(std::max<std::uint64_t>(records, 1)));
            st.walker.readSourceAt(source, check);
            read += source.records;
        }
    }
    {
        ByteWriter out;
        out.put<std::uint64_t>(check.firstSeen.size());
        for (const std::string& name : check.firstSeen) {
            const ColumnCheck::Column& column = check.columns.at(name);
            out.putString(name);
            out.put<std::uint64_t>(column.values);
            out.put<SampleRow>(column.last);
            out.put<std::uint8_t>(column.inOrder ? 1 : 0);
            out.put<std::uint64_t>(column.records);
            out.put<std::uint64_t>(column.signatures);
        }
        st.check = out.take();
    }
    // Every record has been read once: what cannot be read has failed by now.
    if (!rows) {
        st.merge = std::make_unique<StreamMerge>(std::vector<std::unique_ptr<ChannelStream>>());
        return;
    }
    // The table's column order: each name placed by natural order as its first value arrives.
    for (const std::string& name : check.firstSeen)
        st.columns.insert(st.columns.begin() + static_cast<std::ptrdiff_t>(naturalLowerBound(st.columns, name)), name);

    // Columns whose records carry the same stamps (aligned channels) share them: the first one
    // orders the rows, the others follow it with their values alone, their records checked
    // against its records as they are read.
    std::vector<std::size_t> follows(st.columns.size());
    for (std::size_t c = 0; c < st.columns.size(); ++c) {
        follows[c] = c;
        const ColumnCheck::Column& me = check.columns.at(st.columns[c]);
        if (!me.inOrder) continue;
        for (std::size_t l = 0; l < c; ++l) {
            const ColumnCheck::Column& leader = check.columns.at(st.columns[l]);
            if (follows[l] != l || !leader.inOrder || leader.values != me.values || leader.records != me.records ||
                leader.signatures != me.signatures)
                continue;
            follows[c] = l;
            break;
        }
    }

    st.follows = std::move(follows);
    st.sorted.resize(st.columns.size());
    st.mine.resize(st.columns.size());
    for (std::size_t c = 0; c < st.columns.size(); ++c) {
        const std::string& name = st.columns[c];
        const ColumnCheck::Column& column = check.columns.at(name);
        st.values += column.values;
        for (const DatasetSource& source : st.sources)
            if (source.column == name) st.mine[c].push_back(&source);
        if (st.follows[c] == c && !column.inOrder) {
            // Out of order: held whole, sorted once, for every read from any place.
            std::vector<SampleRow> times;
            std::vector<float> values;
            StretchSink sink(times, values, true, {});
            for (const DatasetSource* source : st.mine[c]) st.walker.readSourceAt(*source, sink, false);
            SortedChannel sorting(std::move(times), std::move(values));
            auto sorted = std::make_shared<SortedColumn>();
            ChannelStretch stretch;
            while (sorting.next(stretch)) {
                sorted->times.insert(sorted->times.end(), stretch.times, stretch.times + stretch.count);
                sorted->values.insert(sorted->values.end(), stretch.values, stretch.values + stretch.count);
            }
            st.sorted[c] = std::move(sorted);
        }
    }
    st.start(std::vector<std::uint64_t>(st.columns.size(), 0));
}

RecordingStream::~RecordingStream() = default;

const RecordingContents& RecordingStream::contents() const {
    return state_->contents;
}

const std::vector<std::string>& RecordingStream::columns() const {
    return state_->columns;
}

std::uint64_t RecordingStream::values() const {
    return state_->values;
}

const std::string& RecordingStream::check() const {
    return state_->check;
}

std::uint64_t RecordingStream::valuesDone() const {
    return state_->done;
}

void RecordingStream::seek(const std::vector<std::uint64_t>& positions) {
    if (positions.size() != state_->columns.size()) throw OrvikError("a read from a place names every column");
    state_->start(positions);
}

bool RecordingStream::next(RowBlock& block, std::size_t maxRows) {
    if (state_->merge->next(block, maxRows)) return true;
    checkEnd();
    return false;
}

std::size_t RecordingStream::next(const RowTarget& target, std::size_t maxRows) {
    const std::size_t rows = state_->merge->next(target, maxRows);
    if (rows == 0) checkEnd();
    return rows;
}

// At the end of the rows every follower has matched its leader record for record.
void RecordingStream::checkEnd() const {
    for (const auto& match : state_->matches)
        if (!match->balanced()) throw OrvikError("two columns that share their time stamps differ in their records");
}
