// What an output path names once its symbolic links are followed: one of this process's open
// descriptors, a file that is not a regular file, a regular file, or a name still free in a
// folder. File identity (device and inode) is how two paths are found to be the same file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The identity of a file, or of a name not yet taken in a folder (the folder's identity plus name).
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file
    bool operator==(const FileKey& o) const {
        return device == o.device && inode == o.inode && name == o.name;
    }
};

struct OutputPath {
    enum Kind {
        Descriptor,  // standard output, /dev/stdout, /dev/fd/N, /proc/self/fd/N: written through fd
        Special,     // a device, FIFO or socket: opened and written through
        Regular,     // an existing regular file: replaced by a complete new one
        Missing,     // a name not yet taken: created complete
    };
    Kind kind = Missing;
    int fd = -1;         // Descriptor only
    std::string target;  // the file at the end of the links (Special, Regular, Missing)
    std::string folder;  // its folder, links resolved (Regular, Missing)
    std::string leaf;    // its name in that folder
    FileKey key;
};

// Resolves path ("-" is standard output). Throws OrvikError (naming path) for a folder, a missing
// folder, a loop of links and the like.
OutputPath resolveOutput(const std::string& path);

// The identity of an input path, following links; nothing when it does not exist.
std::optional<FileKey> inputKey(const std::string& path);

// True when writing output would write into the file input (links followed on both sides).
bool outputReaches(const std::string& output, const std::string& input);
