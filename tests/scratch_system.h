// What some safety tests need from the system as root: a small file system that fills up, and
// device nodes. Everything is made inside the test's own folder; callers skip with the reason
// when it cannot be made.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace scratch {

// A tmpfs of a few KiB mounted on folder (which must exist) for the object's lifetime.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, int kib) : folder_(folder) {
        const std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

// Writes a file named filler into folder until the file system refuses another byte.
inline void fillDisk(const std::string& folder) {
    std::FILE* f = std::fopen((folder + "/filler").c_str(), "wb");
    if (!f) return;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
}

// A character device node at path ("null" is 1,3, "full" 1,7); empty on success, else the reason.
inline std::string makeCharacterDevice(const std::string& path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0) return {};
    return std::string("cannot make a device node (needs root): ") + std::strerror(errno);
}

}  // namespace scratch
