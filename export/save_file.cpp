#include "export/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/interrupt_cleanup.h"
#include "common/orvik_error.h"

namespace {

std::string systemReason(int error) {
    return std::strerror(error);
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s(8, '0');
    for (char& c : s) c = digits[random() % 36];
    return s;
}

// A hidden name beside leaf in folder, short enough for any file system's name limit.
std::string besideName(const std::string& folder, const std::string& leaf, const char* tag) {
    return (folder == "/" ? "" : folder) + "/." + leaf.substr(0, 160) + tag + randomSuffix();
}

}  // namespace

void writeAll(QIODevice& device, const char* data, std::size_t size) {
    while (size > 0) {
        const qint64 written = device.write(data, qint64(size));
        if (written <= 0) {
            const QString reason = device.errorString();
            throw OrvikError("cannot write: " +
                             (reason.isEmpty() ? std::string("write failed") : reason.toStdString()));
        }
        data += written;
        size -= std::size_t(written);
    }
}

DescriptorDevice::DescriptorDevice(int fd, bool owned) : fd_(-1), owned_(false) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    attach(fd, owned);
}

void DescriptorDevice::attach(int fd, bool owned) {
    fd_ = fd;
    owned_ = owned;
#ifdef F_SETPIPE_SZ
    // A pipe holds 64 KiB by default: the writer and the reader would take turns every 64 KiB.
    // A larger one, where the system grants it, lets each write a block at a time.
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
#endif
}

DescriptorDevice::~DescriptorDevice() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

qint64 DescriptorDevice::writeData(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setErrorString(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
            return -1;
        }
        done += n;
    }
    return done;
}

std::string DescriptorDevice::finish(bool sync) {
    std::string failure;
    if (fd_ < 0) {
        close();
        return failure;
    }
    if (sync && ::fdatasync(fd_) != 0) failure = systemReason(errno);
    if (owned_) {
        // The descriptor is gone after close() whatever it returns; retrying could close another.
        if (::close(fd_) != 0 && failure.empty()) failure = systemReason(errno);
        fd_ = -1;
    }
    close();
    return failure;
}

OutputFile::OutputFile(const std::string& path, OutputPath resolved)
    : path_(path), resolved_(std::move(resolved)), device_(std::make_unique<DescriptorDevice>(-1, false)) {}

void OutputFile::open() {
    if (opened_) return;
    int fd = -1;
    bool owned = true;
    switch (resolved_.kind) {
        case OutputPath::Descriptor:
            if (path_ == "-") {
                fd = resolved_.fd;
                owned = false;
            } else {
                // A descriptor of our own, so that closing it reports errors without closing the
                // caller's standard output; the copy shares its offset and append mode.
                fd = ::fcntl(resolved_.fd, F_DUPFD_CLOEXEC, 3);
            }
            break;
        case OutputPath::Special:
            fd = ::open(resolved_.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            break;
        case OutputPath::Regular:
        case OutputPath::Missing:
            try {
                staging_ = std::make_unique<UnnamedFile>(resolved_.folder, resolved_.leaf);
            } catch (const OrvikError& e) {
                throw e.withContext(name());
            }
            fd = staging_->fd();
            owned = false;  // the staged file closes it
            // A replacement keeps the permissions of the file it replaces; a new file has the
            // mode any new file gets (0666 less the umask).
            struct stat st;
            if (resolved_.kind == OutputPath::Regular && ::stat(resolved_.target.c_str(), &st) == 0)
                (void)::fchmod(fd, st.st_mode & 07777);
            break;
    }
    if (fd < 0) throw OrvikError("cannot open for writing: " + systemReason(errno), name());
    device_->attach(fd, owned);
    opened_ = true;
}

void OutputFile::finish() {
    if (finished_) return;
    finished_ = true;
    std::string failure = device_->finish(!writtenThrough());
    if (staging_) {
        const std::string closed = staging_->close();
        if (failure.empty()) failure = closed;
    }
    if (!failure.empty()) throw OrvikError("cannot write: " + failure, name());
}

OutputFile::~OutputFile() {
    device_.reset();
    staging_.reset();
}

OutputSet::~OutputSet() {
    discard();
}

OutputFile& OutputSet::add(const std::string& path, bool openNow) {
    auto file = std::make_unique<OutputFile>(path, resolveOutput(path));
    if (openNow) file->open();
    const std::lock_guard<std::mutex> lock(adding_);
    files_.push_back(std::move(file));
    return *files_.back();
}

void OutputSet::discard() {
    files_.clear();
}

void OutputSet::commit() {
    for (auto& file : files_) {
        file->open();  // an output nothing was written to is an empty file
        file->finish();
    }

    // From here the targets change one after another: a signal now would leave some replaced
    // and some not.
    const InterruptsDeferred deferred;
    // Each replaced file stays reachable under a backup name until every target is in place.
    struct Done {
        OutputFile* file;
        std::string backup;  // empty when the target did not exist
    };
    std::vector<Done> done;
    const auto rollBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const std::string& target = it->file->resolved_.target;
            if (it->backup.empty())
                ::unlink(target.c_str());
            else
                ::rename(it->backup.c_str(), target.c_str());
        }
    };
    for (auto& file : files_) {
        if (file->writtenThrough()) continue;
        const OutputPath& where = file->resolved_;
        std::string backup;
        bool movedAside = false;  // the target is gone until the new file takes its place
        struct stat st;
        if (::lstat(where.target.c_str(), &st) == 0) {
            bool linked = false;
            for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
                backup = besideName(where.folder, where.leaf, ".orvik-old-");
                linked = ::link(where.target.c_str(), backup.c_str()) == 0;
                if (!linked && errno != EEXIST) break;
            }
            if (!linked) {
                // No hard links on this file system: move the old file aside instead.
                if (::rename(where.target.c_str(), backup.c_str()) != 0) {
                    const int error = errno;
                    rollBack();
                    throw OrvikError("cannot save: " + systemReason(error), file->path_);
                }
                movedAside = true;
            }
        }
        try {
            file->staging_->replace(where.leaf);
        } catch (const OrvikError& e) {
            if (movedAside)
                ::rename(backup.c_str(), where.target.c_str());
            else if (!backup.empty())
                ::unlink(backup.c_str());
            rollBack();
            throw e.withContext(file->path_);
        }
        done.push_back({file.get(), backup});
    }
    for (const Done& d : done)
        if (!d.backup.empty()) ::unlink(d.backup.c_str());
    files_.clear();
}

void saveFile(const QString& path, const std::function<void(QIODevice&)>& write) {
    const std::string name = QFile::encodeName(path).toStdString();
    OutputSet outputs;
    OutputFile& file = outputs.add(name);
    try {
        write(file.device());
    } catch (const CancelledError&) {
        throw;  // not a failure: withContext would make it one
    } catch (const OrvikError& e) {
        // An error at an HDF5 path is about the recording being read, not about this file.
        if (!e.objectPath().empty()) throw;
        throw e.withContext(name);
    }
    outputs.commit();
}
