// Files that HDF5 itself refuses, each reported in words a user can act on: what is wrong and
// where, never HDF5's function names, addresses or descriptors.
#include <H5Cpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/orvik_error.h"
#include "import/recording_reader.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

constexpr H5Z_filter_t kLzf = 32000;

// Stands in for the LZF compressor while the fixture is written: the bytes are stored as they
// are, but the file names the filter, which the reader then does not have.
std::size_t passThrough(unsigned, std::size_t, const unsigned[], std::size_t bytes, std::size_t*, void**) {
    return bytes;
}

fixture::Records someRecords(std::size_t count) {
    fixture::Records records(fixture::sampleRecordType(SampleType::Float32, {4}), count);
    for (std::size_t r = 0; r < count; ++r) records.setTime(r, TimeStamp::at(std::uint32_t(r + 1), 0));
    return records;
}

void overwrite(const std::string& path, haddr_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    ::close(fd);
}

// A chunked record dataset at G/a made with create, its first chunk's file address returned.
haddr_t chunkedRecords(Fixture& f, const H5::DSetCreatPropList& create) {
    const fixture::Records records = someRecords(64);
    f.channel("G/a", 10.0);
    const hsize_t count = records.count();
    H5::DataSet set = f.file().openGroup("G/a").createDataSet("IF_MEAS_FLOAT32", records.type(),
                                                              H5::DataSpace(1, &count), create);
    set.write(records.data(), records.type());
    hsize_t offset[1] = {0};
    unsigned mask = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    const H5::DataSpace space = set.getSpace();
    H5Dget_chunk_info(set.getId(), space.getId(), 0, offset, &mask, &address, &size);
    return address;
}

struct DamageCase {
    const char* name;
    // Writes the file at path; may return an action that holds the file while it is read.
    std::function<std::function<void()>(const std::string& path)> make;
    const char* objectPath;  // where the failure is reported, "" for the file as a whole
    const char* says;
    const char* neverSays;  // what would mislead the user here
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {
protected:
    TempDir dir;
};

TEST_P(DamagedFile, IsReportedInWordsAUserCanActOn) {
    const DamageCase& c = GetParam();
    const std::string path = dir.file("x.h5");
    std::function<void()> release;
    ASSERT_NO_FATAL_FAILURE(release = c.make(path));
    try {
        readRecording(path);
        ADD_FAILURE() << "read succeeded";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_EQ(e.objectPath(), c.objectPath);
        EXPECT_NE(e.reason().find(c.says), std::string::npos) << e.reason();
        EXPECT_EQ(e.reason().find(c.neverSays), std::string::npos) << e.reason();
        for (const char* internal : {"()", "0x", "H5", "errno", "file descriptor"})
            EXPECT_EQ(e.reason().find(internal), std::string::npos) << e.reason();
    }
    if (release) release();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(
        DamageCase{"compressed_with_a_filter_not_installed",
                   [](const std::string& path) -> std::function<void()> {
                       const H5Z_class2_t lzf{H5Z_CLASS_T_VERS, kLzf,    1,          1, "lzf",
                                              nullptr,          nullptr, passThrough};
                       EXPECT_GE(H5Zregister(&lzf), 0);
                       {
                           Fixture f(path);
                           H5::DSetCreatPropList create;
                           const hsize_t chunk = 16;
                           create.setChunk(1, &chunk);
                           create.setFilter(kLzf, H5Z_FLAG_MANDATORY);
                           chunkedRecords(f, create);
                       }
                       EXPECT_GE(H5Zunregister(kLzf), 0);
                       return {};
                   },
                   "/G/a/IF_MEAS_FLOAT32", "compressed with LZF (HDF5 filter 32000), which is not installed",
                   "plugin path"},
        DamageCase{"records_that_fail_their_checksum",
                   [](const std::string& path) -> std::function<void()> {
                       haddr_t chunk;
                       {
                           Fixture f(path);
                           H5::DSetCreatPropList create;
                           const hsize_t rows = 16;
                           create.setChunk(1, &rows);
                           create.setFletcher32();
                           chunk = chunkedRecords(f, create);
                       }
                       overwrite(path, chunk + 20, "\x7f\x7f\x7f\x7f");
                       return {};
                   },
                   "/G/a/IF_MEAS_FLOAT32", "checksum (Fletcher32)", "h5clear"},
        DamageCase{"held_open_for_writing_by_another_program",
                   [](const std::string& path) -> std::function<void()> {
                       Fixture(path).channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32", someRecords(2));
                       // What HDF5 does in the recording program: an exclusive lock on the file.
                       const int fd = ::open(path.c_str(), O_RDWR);
                       EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                       return [fd] { ::close(fd); };
                   },
                   "", "open for writing in another program", "h5clear"},
        DamageCase{"marked_as_being_written",
                   [](const std::string& path) -> std::function<void()> {
                       // A file in the newest format records in its superblock that a writer has it
                       // open; a copy taken meanwhile keeps that mark.
                       H5::FileAccPropList access;
                       access.setLibverBounds(H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
                       const std::string live = path + ".live";
                       H5::H5File file(live, H5F_ACC_TRUNC, H5::FileCreatPropList::DEFAULT, access);
                       file.createGroup("G");
                       file.flush(H5F_SCOPE_GLOBAL);
                       std::filesystem::copy_file(live, path);
                       return {};
                   },
                   "", "marked as open for writing", "h5clear"},
        DamageCase{"damaged_object_header",
                   [](const std::string& path) -> std::function<void()> {
                       haddr_t header;
                       {
                           Fixture f(path);
                           f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32", someRecords(2));
                           H5O_info_t info;
                           H5Oget_info_by_name(f.file().getId(), "G/a", &info, H5P_DEFAULT);
                           header = info.addr;
                       }
                       overwrite(path, header, std::string(8, '\x77'));
                       return {};
                   },
                   "/G/a", "object header", "dangling"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
