/*
 * Reads a dataset's records in bounded pieces, by one of two routes into the same packed record
 * layout. RecordCursor goes through HDF5 and keeps its place between calls of next; readRawRecords
 * copies straight from the file and takes its place from its arguments. The raw route needs
 * findRawRecords to have run first and to have set rawFile and rawOffset. The extent and layout
 * helpers prepare what both routes and decodeRecords rely on.
 */
#include "import/record_decoding.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace recording_read {

bool productWithin(const std::vector<hsize_t>& dims, std::uint64_t limit, std::uint64_t& product) {
    product = 1;
    for (hsize_t d : dims) {
        if (d == 0) {
            product = 0;
            return true;
        }
        // Dividing the limit avoids an overflowing multiplication: with limit 100, product 30 and
        // d 4, 30 is more than 100 / 4 = 25, so the answer is false before 120 is computed.
        if (product > limit / d) return false;
        product *= d;
    }
    return product <= limit;
}

std::uint64_t recordCount(const H5::DataSpace& fileSpace, std::vector<hsize_t>& extent) {
    std::uint64_t records = 0;
    if (fileSpace.getSimpleExtentType() == H5S_SCALAR) {
        // The extent is left as passed in; an empty one is how RecordCursor recognises a scalar
        // dataset.
        records = 1;
    } else if (fileSpace.getSimpleExtentType() == H5S_SIMPLE) {
        extent.resize(static_cast<std::size_t>(fileSpace.getSimpleExtentNdims()));
        fileSpace.getSimpleExtentDims(extent.data());
        if (!productWithin(extent, maxValues, records))
            throw OrvikError("the dataset declares more records than can be read");
    }
    return records;
}

H5::CompType memoryType(bool context, bool floats, const std::vector<hsize_t>& dims, std::uint64_t elements) {
    // The array follows three time words, or four words for context. 20 samples make a record of
    // 12 + 4 * 20 = 92 bytes. HDF5 matches compound members by name, so the names below must be
    // the file's, and decodeRecords reads at these same offsets.
    const std::size_t head = context ? 16 : 12;
    H5::CompType memType(head + 4 * static_cast<std::size_t>(elements));
    memType.insertMember("TimeSeconds", 0, H5::PredType::NATIVE_UINT32);
    memType.insertMember("TimePicosecondsUpper", 4, H5::PredType::NATIVE_UINT32);
    memType.insertMember("TimePicosecondsLower", 8, H5::PredType::NATIVE_UINT32);
    const int rank = static_cast<int>(dims.size());
    if (context) {
        memType.insertMember("ContextIndicatorField", 12, H5::PredType::NATIVE_UINT32);
        // Taken as integers, so the bits arrive unchanged for decodeRecords, which copies the
        // first field into a float.
        memType.insertMember("ContextFields", 16,
                             H5::ArrayType(H5::PredType::NATIVE_UINT32, rank, dims.data()));
    } else {
        memType.insertMember("Samples", 12,
                             H5::ArrayType(floats ? H5::PredType::NATIVE_FLOAT : H5::PredType::NATIVE_INT32,
                                           rank, dims.data()));
    }
    return memType;
}

RecordCursor::RecordCursor(H5::DataSet dataset, H5::DataSpace fileSpace, std::vector<hsize_t> extent,
                           std::uint64_t records, H5::CompType memType, std::size_t perRead,
                           std::uint64_t firstRecord)
    : dataset_(std::move(dataset)),
      fileSpace_(std::move(fileSpace)),
      extent_(std::move(extent)),
      records_(records),
      memType_(std::move(memType)),
      perRead_(perRead) {
    // A scalar has no dimensions to step through, and rank - 1 below would wrap around.
    if (extent_.empty()) return;
    const std::size_t rank = extent_.size();
    // For extent {10, 50, 20} and perRead 300, the last dimension is taken whole (inner_ 20), the
    // middle one is not (1000 > 300), so level_ is 1 and run_ is min(50, 300 / 20) = 15: at most
    // 300 records a read.
    level_ = rank - 1;
    while (level_ > 0 && inner_ * extent_[level_] <= perRead_) inner_ *= extent_[level_--];
    run_ = std::max<std::uint64_t>(1, std::min<std::uint64_t>(extent_[level_], perRead_ / inner_));
    start_.assign(rank, 0);
    count_.assign(rank, 1);
    for (std::size_t k = level_ + 1; k < rank; ++k) count_[k] = extent_[k];
    // In the same example, firstRecord 1130 gives step 56 and a start at record 1120, which is
    // start_ {1, 6, 0}. A firstRecord at or past the end leaves the cursor at record 0.
    if (firstRecord > 0 && firstRecord < records_) {
        std::uint64_t step = firstRecord / inner_;  // in single steps down to the level
        done_ = first_ = step * inner_;
        for (std::size_t k = level_ + 1; k-- > 0;) {
            start_[k] = step % extent_[k];
            step /= extent_[k];
        }
    }
}

std::size_t RecordCursor::next(unsigned char* buffer) {
    if (done_ >= records_) return 0;
    if (extent_.empty()) {  // a scalar dataset: one record
        dataset_.read(buffer, memType_, H5::DataSpace::ALL, H5::DataSpace::ALL);
        done_ = 1;
        return 1;
    }
    // The last run along the level may be shorter: 50 in runs of 15 reads 15, 15, 15 and 5.
    count_[level_] = std::min<hsize_t>(run_, extent_[level_] - start_[level_]);
    const std::uint64_t n = count_[level_] * inner_;
    H5::DataSpace selection(fileSpace_);
    selection.selectHyperslab(H5S_SELECT_SET, count_.data(), start_.data());
    // One dimension in memory, whatever the file's rank, so the records lie packed in buffer.
    const hsize_t memCount = n;
    H5::DataSpace memSpace(1, &memCount);
    dataset_.read(buffer, memType_, memSpace, selection);
    done_ += n;
    // Advance the odometer: the run along the level, then the single steps before it.
    start_[level_] += count_[level_];
    // start_[0] has nothing to carry into and may reach its extent; done_ then stops the next
    // call.
    for (std::size_t k = level_; k > 0 && start_[k] >= extent_[k]; --k) {
        start_[k] = 0;
        ++start_[k - 1];
    }
    return static_cast<std::size_t>(n);
}

void findRawRecords(DatasetSource& source) {
    // Set first, so that every early return below leaves the source to be read through HDF5.
    source.rawFile = -1;
    if (source.converted || source.context || !source.floats || source.extent.size() != 1 ||
        source.records == 0)
        return;
    const hid_t dataset = source.dataset.getId();
    const hid_t create = H5Dget_create_plist(dataset);
    if (create < 0) return;
    const bool onePiece = H5Pget_layout(create) == H5D_CONTIGUOUS && H5Pget_external_count(create) == 0 &&
                          H5Pget_nfilters(create) == 0;
    H5Pclose(create);
    if (!onePiece) return;
    // The address is undefined while no storage has been allocated for the dataset.
    const haddr_t offset = H5Dget_offset(dataset);
    const std::uint64_t bytes = source.records * source.recordSize;
    if (offset == HADDR_UNDEF || H5Dget_storage_size(dataset) != bytes) return;
    // The descriptor of the file HDF5 has open, when it reads it with the plain POSIX driver.
    const hid_t file = H5Iget_file_id(dataset);
    if (file < 0) return;
    // The descriptor stays HDF5's own: it must not be closed here, and it serves only while HDF5
    // keeps the file open. The driver is checked before the handle is read as an int, since its
    // type depends on the driver.
    int descriptor = -1;
    const hid_t access = H5Fget_access_plist(file);
    if (access >= 0) {
        void* handle = nullptr;
        if (H5Pget_driver(access) == H5FD_SEC2 && H5Fget_vfd_handle(file, access, &handle) >= 0 && handle)
            descriptor = *static_cast<int*>(handle);
        H5Pclose(access);
    }
    H5Fclose(file);
    // The test below subtracts instead of adding offset and bytes, whose sum could wrap around for
    // a damaged offset.
    struct stat st {};
    if (descriptor < 0 || fstat(descriptor, &st) != 0) return;
    // Records past the file's end are left to HDF5, which reports them as it does.
    if (offset > std::uint64_t(st.st_size) || bytes > std::uint64_t(st.st_size) - offset) return;
    source.rawFile = descriptor;
    source.rawOffset = offset;
}

void readRawRecords(const DatasetSource& source, std::uint64_t first, std::size_t n, std::size_t head,
                    unsigned char* heads, unsigned char* values) {
    const std::size_t body = source.recordSize - head;
    // Samples left out go, each over the one before, to room of one record's.
    std::vector<unsigned char> skipped(values ? 0 : body);
    // Two pieces per record, as many records per call as the kernel takes pieces.
    constexpr std::size_t perCall = IOV_MAX / 2;
    iovec pieces[2 * perCall];
    std::uint64_t at = source.rawOffset + first * source.recordSize;
    for (std::size_t done = 0; done < n;) {
        const std::size_t records = std::min(perCall, n - done);
        // With 92-byte records and a head of 12, record 3 goes to heads + 36 and values + 240.
        for (std::size_t k = 0; k < records; ++k) {
            pieces[2 * k] = {heads + (done + k) * head, head};
            pieces[2 * k + 1] = {values ? values + (done + k) * body : skipped.data(), body};
        }
        const std::size_t want = records * source.recordSize;
        std::size_t got = 0;
        iovec* piece = pieces;
        while (got < want) {
            // preadv takes its own offset and leaves the descriptor's position alone, which HDF5
            // and other threads share.
            const ssize_t r =
                preadv(source.rawFile, piece, int(pieces + 2 * records - piece), off_t(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0)
                throw OrvikError(std::string("the records could not be read: ") + std::strerror(errno));
            if (r == 0)
                throw OrvikError(
                    "the file ends inside the dataset's records: it may be incomplete or damaged");
            got += std::size_t(r);
            // Past the pieces read whole; into the one read in part.
            for (std::size_t left = std::size_t(r); left > 0;) {
                // After 100 bytes into pieces of 12, 80, 12 and 80, two pieces are done and the
                // third goes on 8 bytes further with 4 left. Changing the pieces does no harm, as
                // each batch fills them anew.
                if (left >= piece->iov_len) {
                    left -= piece->iov_len;
                    ++piece;
                } else {
                    piece->iov_base = static_cast<unsigned char*>(piece->iov_base) + left;
                    piece->iov_len -= left;
                    left = 0;
                }
            }
        }
        at += want;
        done += records;
    }
}

}  // namespace recording_read
