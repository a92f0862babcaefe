// The index cache of recordings too large to hold: a cache that is damaged, cut short, of another
// program version or of another file is passed over, the recording shows as a fresh open shows
// it, and the cache is written anew; the folder stays under its limit, and a cache file has no
// name until it is complete.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "import/index_cache.h"
#include "import/large_recording.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

// Two cards on different time bases, a few thousand rows; the serial number and the values
// (shifted by offset) are what tells two such recordings apart, their sizes are the same.
std::string recording(const std::string& path, const std::string& serial, float offset) {
    Fixture f(path);
    std::vector<fixture::Block> fast, slow;
    for (std::uint32_t b = 0; b < 8; ++b) {
        std::vector<double> a(1000), c(300);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = double(offset) + double((b * 1000 + i) % 113) / 7.0;
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = double(offset) - double(i % 17);
        fast.push_back({TimeStamp::at(100 + b, 0), a});
        slow.push_back({TimeStamp::at(100 + b, 250000000), c});
    }
    f.channel("Card 1/ch1", 1000.0).samples("Card 1/ch1", SampleType::Float32, fast);
    f.channel("Card 1/ch2", 1000.0).samples("Card 1/ch2", SampleType::Float32, fast);
    f.channel("Card 2/ch1", 300.0).samples("Card 2/ch1", SampleType::Float32, slow);
    f.attribute("Card 1", "Serial", serial);
    f.close();
    return path;
}

std::shared_ptr<LargeRecording> open(const std::string& path, const std::string& cacheFolder = {}) {
    return openLargeRecording(std::make_shared<ReaderProcess>(), path, {}, defaultImportBudget(), cacheFolder);
}

// What the window shows of a recording: its groups, summaries and attributes, the index its
// overview is drawn from, and every cell.
void expectSameView(const LargeRecording& a, const LargeRecording& b) {
    EXPECT_EQ(a.contents.topLevelGroups, b.contents.topLevelGroups);
    EXPECT_EQ(a.contents.groupChannelLists, b.contents.groupChannelLists);
    ASSERT_EQ(a.contents.channelSummaries.size(), b.contents.channelSummaries.size());
    for (std::size_t i = 0; i < a.contents.channelSummaries.size(); ++i) {
        const ChannelSummary &x = a.contents.channelSummaries[i], &y = b.contents.channelSummaries[i];
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.samples, y.samples);
        EXPECT_EQ(x.records, y.records);
        EXPECT_EQ(x.first, y.first);
        EXPECT_EQ(x.last, y.last);
        EXPECT_EQ(x.largestGap, y.largestGap);
    }
    ASSERT_EQ(a.contents.attributes.size(), b.contents.attributes.size());
    for (std::size_t g = 0; g < a.contents.attributes.size(); ++g) {
        const GroupAttributes &x = a.contents.attributes[g], &y = b.contents.attributes[g];
        EXPECT_EQ(x.path, y.path);
        ASSERT_EQ(x.attributes.size(), y.attributes.size());
        for (std::size_t i = 0; i < x.attributes.size(); ++i) {
            EXPECT_EQ(x.attributes[i].name, y.attributes[i].name);
            EXPECT_EQ(x.attributes[i].text, y.attributes[i].text);
        }
    }
    const RecordingIndex &i = *a.index, &j = *b.index;
    ASSERT_EQ(i.columns(), j.columns());
    ASSERT_EQ(i.rowCount(), j.rowCount());
    ASSERT_EQ(i.levels(), j.levels());
    for (std::size_t c = 0; c < i.channelCount(); ++c) EXPECT_EQ(i.valueCount(c), j.valueCount(c));
    for (std::size_t p = 0; p < i.pageCount(); ++p) {
        EXPECT_EQ(i.pageStart(p), j.pageStart(p));
        EXPECT_EQ(i.pageTime(p), j.pageTime(p));
    }
    for (std::size_t l = 0; l < i.levels(); ++l) {
        ASSERT_EQ(i.bucketCount(l), j.bucketCount(l));
        for (std::size_t k = 0; k < i.bucketCount(l); ++k) {
            ASSERT_EQ(i.firstTime(l, k), j.firstTime(l, k));
            ASSERT_EQ(i.lastTime(l, k), j.lastTime(l, k));
            for (std::size_t c = 0; c < i.channelCount(); ++c) {
                ASSERT_EQ(i.flags(l, c, k), j.flags(l, c, k)) << l << "," << c << "," << k;
                ASSERT_EQ(std::memcmp(&i.bucket(l, c, k), &j.bucket(l, c, k), sizeof(RecordingIndex::Bucket)), 0)
                    << l << "," << c << "," << k;
            }
        }
    }
    const RowSource &s = *a.table, &t = *b.table;
    ASSERT_EQ(s.rowCount(), t.rowCount());
    for (std::size_t r = 0; r < s.rowCount(); ++r) {
        ASSERT_EQ(s.row(r), t.row(r)) << r;
        for (std::size_t c = 0; c < s.channelCount(); ++c) {
            ASSERT_EQ(s.hasValue(r, c), t.hasValue(r, c)) << r << "," << c;
            if (s.hasValue(r, c)) {
                ASSERT_EQ(s.value(r, c), t.value(r, c)) << r << "," << c;
            }
        }
    }
}

std::string bytesOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::uint64_t wordAt(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

void setWord(std::string& bytes, std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, sizeof v); }

// Where things lie in a cache file: a header of four words, then five lengths each followed by its
// bytes (the program version, the recording's key, its contents, its columns, the reader's
// check), then the index (its row count first).
struct Layout {
    std::size_t version = 0, contentsLength = 0, index = 0;
    explicit Layout(const std::string& bytes) {
        std::size_t at = 32;
        version = at + 8;
        for (int blob = 0; blob < 5; ++blob) {
            if (blob == 2) contentsLength = at;
            at += 8 + wordAt(bytes, at);
        }
        index = at;
    }
};

// A byte changed where text first occurs in the file.
void flipIn(std::string& bytes, const std::string& text) {
    const std::size_t at = bytes.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    bytes[at + text.size() - 1] ^= 0x01;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(IndexCache, DamagedCachesArePassedOverAndWrittenAnew) {
    TempDir dir;
    const std::string path = recording(dir.file("long.h5"), "SN 1", 0);
    const std::string folder = dir.file("cache");
    const std::string cache = indexCacheFile(folder, path);
    const auto fresh = open(path);
    open(path, folder).reset();  // writes the cache
    ASSERT_TRUE(open(path, folder)->fromCache);
    const std::string good = bytesOf(cache);
    const Layout layout(good);

    struct Damage {
        const char* name;
        std::function<void(std::string& bytes)> bytes;  // changes the file's bytes
        bool reseal = false;                            // then makes its checksum match them again
        std::function<void()> file = {};                // or puts something else at its place
    };
    const std::vector<Damage> damages = {
        {"a byte of the magic", [](std::string& b) { b[2] ^= 0x20; }},
        {"a byte of the format", [](std::string& b) { b[8] ^= 0x01; }},
        {"a byte of the length", [](std::string& b) { b[17] ^= 0x01; }},
        {"a byte of the checksum", [](std::string& b) { b[31] ^= 0x80; }},
        {"a byte of the version", [&](std::string& b) { b[layout.version] ^= 0x01; }},
        {"a byte of the recording's path", [&](std::string& b) { flipIn(b, path); }},
        {"a byte of a group name", [](std::string& b) { flipIn(b, "Card 2"); }},
        {"a byte of an attribute", [](std::string& b) { flipIn(b, "SN 1"); }},
        {"a byte of the contents' length", [&](std::string& b) { b[layout.contentsLength + 3] ^= 0x01; }},
        {"a byte of the index's row count", [&](std::string& b) { b[layout.index + 1] ^= 0x01; }},
        {"a byte in the middle of the index", [&](std::string& b) { b[(layout.index + b.size()) / 2] ^= 0x04; }},
        {"the last byte", [](std::string& b) { b.back() ^= 0x01; }},
        {"cut short", [](std::string& b) { b.resize(b.size() - 100); }},
        {"cut short, resealed", [](std::string& b) { b.resize(b.size() - 100); }, true},
        {"cut to its header", [](std::string& b) { b.resize(32); }, true},
        {"empty", [](std::string& b) { b.clear(); }},
        {"junk appended", [](std::string& b) { b += std::string(1000, 'x'); }},
        {"junk appended, resealed", [](std::string& b) { b += std::string(1000, 'x'); }, true},
        {"another program version", [&](std::string& b) { b[layout.version] ^= 0x01; }, true},
        {"the earlier format", [](std::string& b) { b[7] = '1'; }, true},
        {"a contents length of 2^32", [&](std::string& b) { setWord(b, layout.contentsLength, std::uint64_t(1) << 32); },
         true},
        {"a contents length of 2^40", [&](std::string& b) { setWord(b, layout.contentsLength, std::uint64_t(1) << 40); },
         true},
        {"a row count of 2^40", [&](std::string& b) { setWord(b, layout.index, std::uint64_t(1) << 40); }, true},
        {"a FIFO", {}, false, [&] { ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0); }},
        {"a link to a good cache", {}, false,
         [&] { ASSERT_EQ(symlink(dir.file("elsewhere.index").c_str(), cache.c_str()), 0); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::filesystem::remove(cache);
        if (damage.file) {
            writeBytes(dir.file("elsewhere.index"), good);
            damage.file();
        } else {
            std::string bytes = good;
            damage.bytes(bytes);
            writeBytes(cache, bytes);
            if (damage.reseal) {
                ASSERT_TRUE(resealIndexCache(cache));
            }
        }
        {
            const auto damaged = open(path, folder);
            EXPECT_FALSE(damaged->fromCache);
            expectSameView(*fresh, *damaged);
        }
        // Written anew, as a file of its own; what a link pointed to is left as it was.
        struct stat st {};
        ASSERT_EQ(lstat(cache.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (damage.file) {
            EXPECT_EQ(bytesOf(dir.file("elsewhere.index")), good);
        }
        const auto again = open(path, folder);
        EXPECT_TRUE(again->fromCache);
        expectSameView(*fresh, *again);
    }
}

// A file given other contents of the same size and modification time, in place (its device and
// inode unchanged): the cache of what it held before is not used.
TEST(IndexCache, SameSizeAndTimeWithOtherContents) {
    TempDir dir;
    const std::string path = recording(dir.file("a.h5"), "SN 1", 0);
    const std::string other = recording(dir.file("b.h5"), "SN 2", 1000);
    const std::string folder = dir.file("cache");
    ASSERT_EQ(std::filesystem::file_size(path), std::filesystem::file_size(other));
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    open(path, folder).reset();
    ASSERT_TRUE(open(path, folder)->fromCache);

    std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const auto shown = open(path, folder);
    EXPECT_FALSE(shown->fromCache);
    const GroupAttributes* card = shown->contents.findAttributes("/Card 1");
    ASSERT_TRUE(card);
    ASSERT_EQ(card->attributes.size(), 1u);
    EXPECT_EQ(card->attributes[0].text, "SN 2");
    expectSameView(*open(other), *shown);
}

class IndexCacheFolder : public ::testing::Test {
protected:
    void TearDown() override {
        setIndexCacheLimit(0);
        setIndexCacheWriting({});
    }
    TempDir dir;
    const std::string folder = dir.file("cache");
};

// After each write the folder is brought under its limit, the caches used longest ago going first.
TEST_F(IndexCacheFolder, StaysUnderItsLimitKeepingTheLastUsed) {
    std::vector<std::string> paths, caches;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(recording(dir.file("r" + std::to_string(i) + ".h5"), "SN 1", float(i)));
        caches.push_back(indexCacheFile(folder, paths.back()));
    }
    open(paths[0], folder).reset();
    open(paths[1], folder).reset();
    // Caches of recordings of the same shape, a few bytes apart (their values pack differently).
    const std::uint64_t size = std::max(std::filesystem::file_size(caches[0]), std::filesystem::file_size(caches[1]));
    ASSERT_LT(size, std::min(std::filesystem::file_size(caches[0]), std::filesystem::file_size(caches[1])) * 11 / 10);
    // Used a while ago, the second after the first; then the first used again.
    const auto usedAgo = [](const std::string& file, int seconds) {
        const struct timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    usedAgo(caches[0], 200);
    usedAgo(caches[1], 100);
    ASSERT_TRUE(open(paths[0], folder)->fromCache);

    setIndexCacheLimit(2 * size + size / 2);
    open(paths[2], folder).reset();
    EXPECT_TRUE(std::filesystem::exists(caches[0]));
    EXPECT_FALSE(std::filesystem::exists(caches[1]));
    EXPECT_TRUE(std::filesystem::exists(caches[2]));
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) total += entry.file_size();
    EXPECT_LE(total, 2 * size + size / 2);
    EXPECT_TRUE(open(paths[0], folder)->fromCache);
    EXPECT_TRUE(open(paths[2], folder)->fromCache);

    // A limit below one cache keeps none.
    setIndexCacheLimit(size / 2);
    open(paths[1], folder).reset();
    EXPECT_TRUE(namesIn(folder).empty());
}

// Temporaries a killed writer left (named, hidden or not) go once they are a day old; a younger one
// may still be being written, and a file of another name is not the cache's to remove.
TEST_F(IndexCacheFolder, OldTemporariesAreRemoved) {
    std::filesystem::create_directories(folder);
    const std::vector<std::string> old = {"0123456789abcdef.index.Ab3xYz", ".0123456789abcdef.index.Qq9Rr1"};
    const std::vector<std::string> kept = {"fedcba9876543210.index.Kk2Ll3", "notes.txt", "0123.index.Ab3xYz"};
    for (const std::string& name : old) {
        writeBytes(folder + "/" + name, std::string(4096, 'i'));
        const struct timespec times[2] = {{time(nullptr) - 2 * 24 * 3600, 0}, {time(nullptr) - 2 * 24 * 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
    }
    for (const std::string& name : kept) writeBytes(folder + "/" + name, "x");
    const std::string path = recording(dir.file("r.h5"), "SN 1", 0);
    open(path, folder).reset();
    std::vector<std::string> expected = kept;
    expected.push_back(indexCacheFile(folder, path).substr(folder.size() + 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
}

// While a cache file is being written, the folder holds no name for it: a writer killed then
// leaves nothing behind.
TEST_F(IndexCacheFolder, NoNameUntilComplete) {
    std::filesystem::create_directories(folder);
    const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system of " << folder << " has no unnamed files";
    close(probe);
    std::vector<std::vector<std::string>> seen;
    setIndexCacheWriting([&] { seen.push_back(namesIn(folder)); });
    const std::string path = recording(dir.file("r.h5"), "SN 1", 0);
    open(path, folder).reset();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].empty()) << seen[0][0];
    // Written again over the first: the first stays as it was until it is replaced.
    std::filesystem::resize_file(indexCacheFile(folder, path), 100);
    open(path, folder).reset();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], namesIn(folder));
    EXPECT_EQ(namesIn(folder).size(), 1u);
    EXPECT_TRUE(open(path, folder)->fromCache);
}

}  // namespace
