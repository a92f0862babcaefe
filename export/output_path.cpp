/*
 * Finds out what writing to a path would really reach: one of the process's own descriptors, an
 * existing file, something that is not a regular file, or a name still to be created. Symbolic
 * links are followed one at a time, so that a descriptor's name is noticed at each step. The
 * result carries a key made of device and inode numbers, and comparing such keys tells whether an
 * output is the same file as an input, however the two are spelled.
 */
#include "export/output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/orvik_error.h"

namespace {

constexpr int maxLinks = 40;  // as the kernel's own limit on a path's links

// Nine digits at most keep the number within an int (999999999 is below 2147483647); the empty
// string, as left by "/dev/fd/", is no number.
bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The descriptor a path stands for, when it names one of this process's own: writing there must
// go to what the descriptor is (a pipe, a terminal, a file opened for appending) and never
// replace the file behind it.
std::optional<int> descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), self}) {
        if (path.compare(0, prefix.size(), prefix) == 0 && allDigits(path.substr(prefix.size())))
            return std::atoi(path.c_str() + prefix.size());
    }
    return std::nullopt;
}

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw OrvikError(reason, path);
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// An existing file is identified by device and inode alone, with name empty. A missing one has no
// inode yet, so it gets its folder's numbers plus its leaf name.
FileKey keyOf(const struct stat& st, std::string name = {}) {
    return {st.st_dev, st.st_ino, std::move(name)};
}

OutputPath descriptorOutput(const std::string& path, int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(path, "cannot write: " + systemReason(errno));
    OutputPath out;
    out.kind = OutputPath::Descriptor;
    out.fd = fd;
    out.key = keyOf(st);
    return out;
}

}  // namespace

OutputPath resolveOutput(const std::string& path) {
    if (path == "-") return descriptorOutput("standard output", 1);
    if (path.empty()) fail(path, "no file name");
    std::string current = path;
    // Each link costs one pass: 40 links are followed and the last pass looks at their target,
    // while a 41st link ends the loop with ELOOP.
    for (int hop = 0; hop <= maxLinks; ++hop) {
        // Tested before the file system is asked, because these names are themselves links:
        // following one would lead to the file behind the descriptor.
        if (const auto fd = descriptorNamed(current)) return descriptorOutput(path, *fd);
        if (current.back() == '/') {
            struct stat st;
            if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                fail(path, "cannot write: it is a folder");
            fail(path, "cannot write: " + systemReason(::stat(current.c_str(), &st) == 0 ? ENOTDIR : errno));
        }
        // Only the folder is resolved by realpath, since the leaf may not exist or may be a link:
        // "out.csv" gives ".", "/out.csv" gives "/", "a/out.csv" gives "a".
        const auto slash = current.rfind('/');
        const std::string folderPart = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : current.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? current : current.substr(slash + 1);
        char resolved[PATH_MAX];
        if (!::realpath(folderPart.c_str(), resolved))
            fail(path,
                 "cannot write: " + (errno == ENOENT ? std::string("no such folder") : systemReason(errno)));
        const std::string folder = resolved;
        const std::string full = (folder == "/" ? "" : folder) + "/" + leaf;
        // Tested again because the folder may have been a link: on Linux "/dev/fd" resolves to
        // this process's folder under /proc.
        if (const auto fd = descriptorNamed(full)) return descriptorOutput(path, *fd);

        struct stat st;
        // With lstat a dangling link does not count as missing; it is followed, and the name it
        // points to is the one to create.
        if (::lstat(full.c_str(), &st) != 0) {
            if (errno != ENOENT) fail(path, "cannot write: " + systemReason(errno));
            struct stat folderStat;
            if (::stat(folder.c_str(), &folderStat) != 0) fail(path, "cannot write: " + systemReason(errno));
            OutputPath out;
            out.kind = OutputPath::Missing;
            out.target = full;
            out.folder = folder;
            out.leaf = leaf;
            out.key = keyOf(folderStat, leaf);
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            // Links under /proc can report a size of 0, hence the PATH_MAX fallback. readlink adds
            // no terminator, so its count sets the length.
            std::string link(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            const ssize_t n = ::readlink(full.c_str(), link.data(), link.size());
            if (n < 0) fail(path, "cannot write: " + systemReason(errno));
            link.resize(std::size_t(n));
            // A relative link starts from the folder holding it: "x/y.csv" found in /data becomes
            // "/data/x/y.csv".
            current = !link.empty() && link[0] == '/' ? link : folder + "/" + link;
            continue;
        }
        OutputPath out;
        out.target = full;
        out.folder = folder;
        out.leaf = leaf;
        out.key = keyOf(st);
        if (S_ISDIR(st.st_mode)) fail(path, "cannot write: it is a folder");
        out.kind = S_ISREG(st.st_mode) ? OutputPath::Regular : OutputPath::Special;
        return out;
    }
    fail(path, "cannot write: " + systemReason(ELOOP));
}

std::optional<FileKey> inputKey(const std::string& path) {
    struct stat st;
    if (path == "-" || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return keyOf(st);
}

// Also true for a hard link to the input, or a descriptor opened on it, as both share its device
// and inode. An input that cannot be examined matches nothing.
bool outputReaches(const std::string& output, const std::string& input) {
    const auto in = inputKey(input);
    if (!in) return false;
    try {
        return resolveOutput(output).key == *in;
    } catch (const OrvikError&) {
        return false;  // such an output fails when it is opened
    }
}
