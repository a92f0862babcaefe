// Which file a path named when a recording was opened, so that a view read on demand, or an
// export that reads the path again, can tell that the file has changed since: replaced, cut
// short, grown or written over in place (the change time moves even when the modification time
// is set back, as `touch -r`, `cp -p` and `rsync -t` do).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;   // status change, nanoseconds since 1970

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }

    // The file at path now (links followed); none when it cannot be looked at.
    static std::optional<FileIdentity> of(const std::string& path);
};

// Throws OrvikError naming path when the file there is no longer the one opened.
void requireUnchanged(const std::string& path, const FileIdentity& opened);
