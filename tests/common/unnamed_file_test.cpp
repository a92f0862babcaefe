// A file without a name until it is placed: nothing shows in its folder while it is written or
// when it is dropped; placing it links or atomically replaces; the hidden stand-in where unnamed
// files are not used behaves the same from outside, but for its one hidden name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/orvik_error.h"
#include "common/unnamed_file.h"
#include "tests/fixture_writer.h"

namespace {

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const UnnamedFile& f, const std::string& text) {
    ASSERT_EQ(::write(f.fd(), text.data(), text.size()), ssize_t(text.size()));
}

class UnnamedFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) ::setenv("ORVIK_NO_UNNAMED_FILES", "1", 1);
    }
    void TearDown() override { ::unsetenv("ORVIK_NO_UNNAMED_FILES"); }
    // While a file is written its folder shows nothing of it, or its one hidden name.
    void expectWhileWritten(const std::string& folder, std::set<std::string> before) const {
        std::set<std::string> now = entries(folder);
        for (const std::string& n : before) EXPECT_EQ(now.erase(n), 1u) << n;
        if (!GetParam()) {
            EXPECT_TRUE(now.empty());
        } else {
            ASSERT_EQ(now.size(), 1u);
            EXPECT_EQ(now.begin()->rfind(".out.csv.orvik-", 0), 0u) << *now.begin();
        }
    }
    fixture::TempDir dir;
};

TEST_P(UnnamedFileTest, DroppedFileLeavesNothing) {
    {
        UnnamedFile f(dir.path(), "out.csv");
        write(f, "partial");
        expectWhileWritten(dir.path(), {});
    }
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{});
    {
        UnnamedFile f(dir.path(), "out.csv");
        EXPECT_EQ(f.close(), "");
        EXPECT_EQ(f.fd(), -1);
        EXPECT_EQ(entries(dir.path()).size(), 1u);  // closed, it waits under its hidden name
    }
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{});
}

TEST_P(UnnamedFileTest, LinkIntoNeverReplaces) {
    { std::ofstream(dir.file("taken.csv")) << "old"; }
    UnnamedFile f(dir.path(), "out.csv");
    write(f, "new");
    expectWhileWritten(dir.path(), {"taken.csv"});
    EXPECT_THROW(f.linkInto("taken.csv"), OrvikError);
    EXPECT_EQ(contentOf(dir.file("taken.csv")), "old");
    f.linkInto("out.csv");
    EXPECT_EQ(contentOf(dir.file("out.csv")), "new");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.csv", "taken.csv"}));
}

TEST_P(UnnamedFileTest, ReplaceTakesThePlaceOfTheOldFile) {
    { std::ofstream(dir.file("out.csv")) << "old content"; }
    UnnamedFile f(dir.path(), "out.csv", 0600);
    write(f, "new");
    EXPECT_EQ(contentOf(dir.file("out.csv")), "old content");
    f.replace("out.csv");
    EXPECT_EQ(contentOf(dir.file("out.csv")), "new");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.csv"});
    // Closed first, it is placed the same way.
    UnnamedFile g(dir.path(), "out.csv");
    write(g, "newer");
    EXPECT_EQ(g.close(), "");
    g.replace("out.csv");
    EXPECT_EQ(contentOf(dir.file("out.csv")), "newer");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.csv"});
}

TEST_P(UnnamedFileTest, FolderThatCannotHoldItIsAnError) {
    try {
        UnnamedFile f(dir.file("missing"), "out.csv");
        FAIL() << "created";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.reason(), "cannot open for writing: No such file or directory");
    }
}

INSTANTIATE_TEST_SUITE_P(Staging, UnnamedFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HiddenName" : "Unnamed");
                         });

}  // namespace
