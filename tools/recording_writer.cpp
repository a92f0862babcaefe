/*
 * Turns time-stamped records into little-endian bytes and streams them into one-dimensional HDF5
 * datasets. The sample and context writers take a slot from their record writer, put the time
 * stamp in its first 12 bytes and the payload behind it. Slots gather in a staging buffer that
 * goes to the file as one block when a further record finds it full, or when the writer is
 * finished. The compound types built here and the byte offsets used when filling a slot describe
 * the same layout, so they must change together.
 */
#include "tools/recording_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

namespace recwriter {
namespace {

constexpr std::uint64_t kPicosPerSecond = 1000000000000ULL;
// Small enough that the unused tail of a growing dataset's last chunk stays small, large enough
// that HDF5's per-write overhead is noise.
constexpr std::size_t kTargetChunkBytes = std::size_t{256} << 10;
// Records are handed to HDF5 in batches of about this size.
constexpr std::size_t kStagingBytes = std::size_t{1} << 20;

// Decided at compile time, so `putWordsLE` keeps only the branch that fits the host.
constexpr bool hostIsLittleEndian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

void putU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Copies n 32-bit words into little-endian storage.
template <class T>
void putWordsLE(unsigned char* dst, const T* src, std::size_t n) {
    static_assert(sizeof(T) == 4);
    if constexpr (hostIsLittleEndian()) {
        // On a little-endian host the words already have the stored byte order, so one copy does
        // for the whole array.
        std::memcpy(dst, src, n * 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t w;
            // Copied through memcpy because T may be float, and reading its bits through an
            // integer pointer would break the aliasing rules.
            std::memcpy(&w, src + i, 4);
            putU32(dst + 4 * i, w);
        }
    }
}

// Fills bytes 0 to 11 of a record; the offsets must match those in `insertTimeMembers`.
void putTime(unsigned char* record, const TimeStamp& t) {
    putU32(record, t.seconds);
    putU32(record + 4, t.picosecondsUpper);
    putU32(record + 8, t.picosecondsLower);
}

hsize_t elementCount(const std::vector<hsize_t>& dims) {
    if (dims.empty()) throw std::invalid_argument("an array member needs at least one dimension");
    hsize_t n = 1;
    for (hsize_t d : dims) {
        if (d == 0) throw std::invalid_argument("an array member cannot have a zero dimension");
        // Dividing first keeps the product from overflowing: for dims 65536 x 65536 the second
        // pass compares 65536 with 4294967295 / 65536 = 65535 and throws.
        if (n > std::numeric_limits<std::uint32_t>::max() / d) throw std::invalid_argument("array member too large");
        n *= d;
    }
    return n;
}

H5::ArrayType arrayOf(const H5::PredType& base, const std::vector<hsize_t>& dims) {
    // Called for its checks alone: it throws on empty, zero or oversized dims before HDF5 sees
    // them.
    elementCount(dims);
    return H5::ArrayType(base, static_cast<int>(dims.size()), dims.data());
}

void insertTimeMembers(H5::CompType& type) {
    type.insertMember("TimeSeconds", 0, H5::PredType::STD_U32LE);
    type.insertMember("TimePicosecondsUpper", 4, H5::PredType::STD_U32LE);
    type.insertMember("TimePicosecondsLower", 8, H5::PredType::STD_U32LE);
}

}  // namespace

TimeStamp TimeStamp::at(std::uint32_t seconds, std::uint64_t picoseconds) {
    // Half a second, 500000000000 ps, splits into upper word 116 and lower word 1783793664.
    return {seconds, static_cast<std::uint32_t>(picoseconds >> 32), static_cast<std::uint32_t>(picoseconds)};
}

TimeStamp TimeStamp::plusSamples(std::uint64_t sampleIndex, double rate) const {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(rate > 0) || !std::isfinite(rate)) throw std::invalid_argument("sample rate must be positive and finite");
    std::uint64_t wholeSeconds;
    std::uint64_t fractionPicos;
    // Up to 9.0e15, just under 2^53, a double holds whole numbers exactly, so the cast to an
    // integer loses nothing.
    if (rate == std::floor(rate) && rate <= 9.0e15) {
        // Whole rates keep the offset exact in integers, so channels sharing a start and a rate
        // get bit-identical record time stamps however far into the recording they are.
        const auto r = static_cast<std::uint64_t>(rate);
        // Sample 12345 at 10000 per second gives 1 whole second and remainder 2345, which becomes
        // 234500000000 ps. The product is formed in long double because remainder times 10^12 can
        // exceed 64 bits.
        wholeSeconds = sampleIndex / r;
        const std::uint64_t rem = sampleIndex % r;
        fractionPicos = static_cast<std::uint64_t>(
            std::llround(static_cast<long double>(rem) * kPicosPerSecond / static_cast<long double>(r)));
    } else {
        const long double offset = static_cast<long double>(sampleIndex) / rate;
        const long double whole = std::floor(offset);
        // Tested before the cast, since converting a floating value outside the integer's range is
        // undefined.
        if (whole > 4.0e9L) throw std::overflow_error("time stamp beyond 32-bit seconds");
        wholeSeconds = static_cast<std::uint64_t>(whole);
        fractionPicos = static_cast<std::uint64_t>(std::llround((offset - whole) * kPicosPerSecond));
    }
    // Both parts are at most one second, so their sum carries at most one: 0.9 s plus 0.2 s gives
    // 1.1e12 ps, one second more and 1e11 ps left. The modulo is needed because the starting stamp
    // may hold more than a second of picoseconds.
    const std::uint64_t picos = picoseconds() % kPicosPerSecond + fractionPicos;
    const std::uint64_t secs =
        std::uint64_t{seconds} + picoseconds() / kPicosPerSecond + wholeSeconds + picos / kPicosPerSecond;
    if (secs > std::numeric_limits<std::uint32_t>::max()) throw std::overflow_error("time stamp beyond 32-bit seconds");
    return at(static_cast<std::uint32_t>(secs), picos % kPicosPerSecond);
}

H5::CompType sampleRecordType(SampleType type, const std::vector<hsize_t>& arrayDims) {
    const H5::ArrayType samples =
        arrayOf(type == SampleType::Float32 ? H5::PredType::IEEE_F32LE : H5::PredType::STD_I32LE, arrayDims);
    // Sized to the last byte with no padding, so 1000 samples make a record of 12 + 4000 = 4012
    // bytes.
    H5::CompType record(12 + samples.getSize());
    insertTimeMembers(record);
    record.insertMember("Samples", 12, samples);
    return record;
}

H5::CompType contextRecordType(const std::vector<hsize_t>& fieldDims) {
    const H5::ArrayType fields = arrayOf(H5::PredType::STD_U32LE, fieldDims);
    // Eight fields make a record of 16 + 32 = 48 bytes.
    H5::CompType record(16 + fields.getSize());
    insertTimeMembers(record);
    record.insertMember("ContextIndicatorField", 12, H5::PredType::STD_U32LE);
    record.insertMember("ContextFields", 16, fields);
    return record;
}

H5::H5File createRecordingFile(const std::string& path) { return H5::H5File(path, H5F_ACC_TRUNC); }

void writeAttribute(const H5::H5Object& object, const std::string& name, const H5::DataType& type,
                    const H5::DataSpace& space, const void* data) {
    H5::Attribute attribute = object.createAttribute(name, type, space);
    // With null data the attribute is still created but no value is written; a null dataspace has
    // no elements to write.
    if (data != nullptr && space.getSimpleExtentType() != H5S_NULL) attribute.write(type, data);
}

void writeDoubleAttribute(const H5::H5Object& object, const std::string& name, double value) {
    unsigned char bytes[8];
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Shifting the bits out gives the same bytes on any host: 1.0 is stored as six zero bytes,
    // then F0 and 3F.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    writeAttribute(object, name, H5::PredType::IEEE_F64LE, H5::DataSpace(H5S_SCALAR), bytes);
}

void writeIntAttribute(const H5::H5Object& object, const std::string& name, std::int32_t value) {
    unsigned char bytes[4];
    // The conversion to unsigned keeps the two's complement pattern, so -1 becomes four FF bytes.
    putU32(bytes, static_cast<std::uint32_t>(value));
    writeAttribute(object, name, H5::PredType::STD_I32LE, H5::DataSpace(H5S_SCALAR), bytes);
}

void writeStringAttribute(const H5::H5Object& object, const std::string& name, const std::string& value) {
    // One byte more than the text leaves room for the terminator, which the resize below fills in.
    H5::StrType type(H5::PredType::C_S1, value.size() + 1);
    type.setStrpad(H5T_STR_NULLTERM);
    std::string bytes = value;
    bytes.resize(type.getSize(), '\0');
    writeAttribute(object, name, type, H5::DataSpace(H5S_SCALAR), bytes.data());
}

RecordWriter::RecordWriter(const H5::Group& parent, const std::string& name, const H5::CompType& recordType,
                           const DatasetLayout& layout)
    : type_(recordType), layout_(layout), recordSize_(recordType.getSize()) {
    // Records of 4012 bytes give 262144 / 4012 = 65 per chunk; a record larger than the target
    // still gets a chunk of one.
    const hsize_t sizedChunk = std::max<hsize_t>(1, kTargetChunkBytes / recordSize_);
    hsize_t chunk = layout.chunkRecords != 0 ? layout.chunkRecords : sizedChunk;
    // HDF5 can only extend chunked datasets, so an extendible layout forces chunking. A fixed
    // dataset of zero records stays contiguous even when a chunk size is given.
    const bool chunked = layout.extendible || (layout.chunkRecords != 0 && layout.records != 0);
    // HDF5 refuses a chunk larger than a dimension of fixed size.
    if (!layout.extendible) chunk = std::min(chunk, std::max<hsize_t>(1, layout.records));

    const hsize_t dims[1] = {layout.extendible ? 0 : layout.records};
    const hsize_t maxDims[1] = {layout.extendible ? H5S_UNLIMITED : layout.records};
    H5::DataSpace space(1, dims, maxDims);
    H5::DSetCreatPropList create;
    if (chunked) {
        const hsize_t chunkDims[1] = {chunk};
        create.setChunk(1, chunkDims);
    }
    dataset_ = parent.createDataSet(name, type_, space, create);

    // Staging whole chunks keeps every write chunk-aligned.
    const hsize_t batch = std::max<hsize_t>(1, kStagingBytes / recordSize_);
    // Rounded down to whole chunks: a batch of 261 records with chunks of 65 stages 260. A chunk
    // bigger than the batch is staged whole, so the buffer then grows with the chunk size.
    stagingRecords_ = chunked ? chunk * std::max<hsize_t>(1, batch / chunk) : batch;
    if (!layout.extendible) stagingRecords_ = std::min(stagingRecords_, std::max<hsize_t>(1, layout.records));
    // Sized once and not resized later, so a pointer into it stays valid while its slot is being
    // filled.
    staging_.resize(static_cast<std::size_t>(stagingRecords_) * recordSize_);
}

RecordWriter::~RecordWriter() {
    if (finished_ || std::uncaught_exceptions() > 0) return;
    try {
        flush();
    } catch (const H5::Exception& e) {
        std::fprintf(stderr, "recording writer: %s\n", e.getCDetailMsg());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recording writer: %s\n", e.what());
    }
}

unsigned char* RecordWriter::nextRecord() {
    if (finished_) throw std::logic_error("record appended after finish()");
    if (!layout_.extendible && written_ + staged_ >= layout_.records)
        throw std::length_error("more records than the dataset was created with");
    // A full buffer is written only when another record is asked for, because the caller fills the
    // last slot after this method has returned it. The pointer handed out must therefore not be
    // used after the next call.
    if (staged_ == stagingRecords_) flush();
    unsigned char* record = staging_.data() + static_cast<std::size_t>(staged_) * recordSize_;
    // The slot may still hold a record from before the last flush; `appendColdJunction` relies on
    // the zeros for the fields it leaves alone.
    std::memset(record, 0, recordSize_);
    ++staged_;
    return record;
}

void RecordWriter::flush() {
    if (staged_ == 0) return;
    if (layout_.extendible) {
        // The dataset must grow before its dataspace is fetched below, because that dataspace
        // describes the extent at the time of the call.
        const hsize_t size[1] = {written_ + staged_};
        dataset_.extend(size);
    }
    H5::DataSpace fileSpace = dataset_.getSpace();
    const hsize_t start[1] = {written_};
    const hsize_t count[1] = {staged_};
    fileSpace.selectHyperslab(H5S_SELECT_SET, count, start);
    H5::DataSpace memSpace(1, count);
    dataset_.write(staging_.data(), type_, memSpace, fileSpace);
    // The counters move only after the write has succeeded, so a throwing write leaves the records
    // staged.
    written_ += staged_;
    staged_ = 0;
}

void RecordWriter::finish() {
    if (finished_) return;
    flush();
    // Set before the count check, so after a count error the destructor and a second call do
    // nothing more.
    finished_ = true;
    if (!layout_.extendible && written_ != layout_.records)
        throw std::length_error("fewer records than the dataset was created with");
}

// The dims are checked by `elementCount` before `records_` is built, so bad dims throw before a
// dataset is created.
SampleWriter::SampleWriter(const H5::Group& channel, SampleType type, const std::vector<hsize_t>& arrayDims,
                           const DatasetLayout& layout, const std::string& name)
    : type_(type),
      samplesPerRecord_(static_cast<std::size_t>(elementCount(arrayDims))),
      records_(channel, name.empty() ? defaultSamplesName(type) : name, sampleRecordType(type, arrayDims), layout) {}

unsigned char* SampleWriter::start(const TimeStamp& time, SampleType type) {
    // Checked before a slot is taken, so a mismatch leaves no half-filled record staged.
    if (type != type_) throw std::logic_error("sample type does not match the dataset");
    unsigned char* record = records_.nextRecord();
    putTime(record, time);
    return record;
}

void SampleWriter::append(const TimeStamp& time, const float* samples) {
    // Reads `samplesPerRecord_` values from the caller's array, which must be at least that long.
    putWordsLE(start(time, SampleType::Float32) + 12, samples, samplesPerRecord_);
}

void SampleWriter::append(const TimeStamp& time, const std::int32_t* samples) {
    putWordsLE(start(time, SampleType::Int32) + 12, samples, samplesPerRecord_);
}

ContextWriter::ContextWriter(const H5::Group& channel, const std::vector<hsize_t>& fieldDims,
                             const DatasetLayout& layout, const std::string& name)
    : fieldCount_(static_cast<std::size_t>(elementCount(fieldDims))),
      records_(channel, name, contextRecordType(fieldDims), layout) {}

void ContextWriter::append(const TimeStamp& time, std::uint32_t indicator, const std::uint32_t* fields) {
    unsigned char* record = records_.nextRecord();
    putTime(record, time);
    putU32(record + 12, indicator);
    putWordsLE(record + 16, fields, fieldCount_);
}

void ContextWriter::appendColdJunction(const TimeStamp& time, float celsius) {
    unsigned char* record = records_.nextRecord();
    putTime(record, time);
    putU32(record + 12, kColdJunctionIndicator);
    std::uint32_t bits;
    std::memcpy(&bits, &celsius, 4);
    // Field 0 exists because `elementCount` refuses empty and zero dims. A reading of 25.0 has the
    // bits 0x41C80000.
    putU32(record + 16, bits);
}

}  // namespace recwriter
