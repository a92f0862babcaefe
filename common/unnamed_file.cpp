#include "common/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/interrupt_cleanup.h"
#include "common/orvik_error.h"

namespace {

std::string randomSuffix() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s(8, '0');
    for (char& c : s) c = digits[random() % 36];
    return s;
}

// Short enough for any file system's name limit.
std::string hiddenBeside(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/." + name.substr(0, 160) + ".orvik-" + randomSuffix();
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

// An unnamed file is linked through /proc/self/fd (linkat with AT_EMPTY_PATH needs a capability
// an ordinary user lacks); without /proc it could be written but never named.
bool unnamedWanted() {
    const char* off = std::getenv("ORVIK_NO_UNNAMED_FILES");
    if (off && *off && std::strcmp(off, "0") != 0) return false;
    return ::access("/proc/self/fd", X_OK) == 0;
}

// The errors by which a file system or kernel says it has no unnamed files.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Links the open, unnamed file fd to path.
int linkDescriptor(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    errno = error;
    return -1;
}

}  // namespace

UnnamedFile::UnnamedFile(const std::string& folder, const std::string& name, mode_t mode)
    : folder_(folder), name_(name) {
    if (unnamedWanted()) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0) return;
        if (!noUnnamedFiles(errno)) throw OrvikError(std::string("cannot open for writing: ") + std::strerror(errno));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = hiddenBeside(folder_, name_);
        // Listed for removal before the name exists, so that no moment leaves it behind.
        auto removal = std::make_unique<RemovedOnInterrupt>(path);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            hidden_ = path;
            removal_ = std::move(removal);
            return;
        }
        if (errno != EEXIST) break;
    }
    throw OrvikError(std::string("cannot open for writing: ") + std::strerror(errno));
}

UnnamedFile::~UnnamedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!hidden_.empty()) ::unlink(hidden_.c_str());
}

void UnnamedFile::nameHidden() {
    if (!hidden_.empty() || fd_ < 0) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = hiddenBeside(folder_, name_);
        auto removal = std::make_unique<RemovedOnInterrupt>(path);
        if (linkDescriptor(fd_, path) == 0) {
            hidden_ = path;
            removal_ = std::move(removal);
            return;
        }
        if (errno != EEXIST) break;
    }
    throw OrvikError(std::string("cannot save: ") + std::strerror(errno));
}

std::string UnnamedFile::close() {
    if (fd_ < 0) return {};
    std::string failure;
    try {
        nameHidden();
    } catch (const OrvikError& e) {
        failure = e.reason();
    }
    // The descriptor is gone after close() whatever it returns; retrying could close another.
    if (::close(fd_) != 0 && failure.empty()) failure = std::strerror(errno);
    fd_ = -1;
    return failure;
}

void UnnamedFile::linkInto(const std::string& name) {
    const std::string target = inFolder(folder_, name);
    if (hidden_.empty()) {
        if (fd_ < 0 || linkDescriptor(fd_, target) != 0)
            throw OrvikError(std::string("cannot save: ") + std::strerror(fd_ < 0 ? EBADF : errno));
        return;
    }
    if (::link(hidden_.c_str(), target.c_str()) != 0) throw OrvikError(std::string("cannot save: ") + std::strerror(errno));
    ::unlink(hidden_.c_str());
    hidden_.clear();
    removal_.reset();
}

void UnnamedFile::replace(const std::string& name) {
    // A link cannot replace a name: the file gets a hidden one first, which rename then moves
    // over the target in one step.
    nameHidden();
    if (hidden_.empty()) throw OrvikError(std::string("cannot save: ") + std::strerror(EBADF));
    if (::rename(hidden_.c_str(), inFolder(folder_, name).c_str()) != 0)
        throw OrvikError(std::string("cannot save: ") + std::strerror(errno));
    hidden_.clear();
    removal_.reset();
}
