/*
 * Takes a snapshot of a file's metadata through stat and later compares a fresh one with it; the
 * contents are not read.
 */
#include "common/file_identity.h"

#include <sys/stat.h>

#include "common/orvik_error.h"

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.size = std::uint64_t(st.st_size);
    id.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

void requireUnchanged(const std::string& path, const FileIdentity& opened) {
    const std::optional<FileIdentity> now = FileIdentity::of(path);
    // A path that can no longer be looked at counts as changed; this is tested first because an
    // empty optional must not be dereferenced.
    if (!now || *now != opened)
        throw OrvikError("the recording changed on disk since it was opened; open it again", path);
}
