#include "import/reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "common/program_folder.h"
#include "import/reader_protocol.h"
#include "import/recording_image.h"

extern char** environ;

namespace {

thread_local std::string readerStack;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void release() { fd_ = -1; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The reader as a child process: killed and reaped if it is still there when this goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    void kill9() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    int wait() {
        if (pid_ <= 0) return status_;
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }
    // Whether it is still there (reaped if not).
    bool running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

private:
    pid_t pid_;
    int status_ = 0;
};

// A descriptor number of 5 or more, so that placing the two at 3 and 4 cannot overwrite either.
int aboveStandard(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 5);
    if (moved < 0) throw OrvikError(systemError("cannot start the reader process"));
    return moved;
}

// The reader asks to be killed when the thread that started it ends (PR_SET_PDEATHSIG follows the
// starting thread, not the process), so that none outlives this program; a reader kept for a
// recording must outlive the import thread that asked for it. So every reader is started from one
// thread that lives as long as this process.
class Starter {
public:
    static Starter& instance() {
        static Starter* starter = new Starter;  // never destroyed: its thread runs to the end
        return *starter;
    }
    // Runs start on the starter thread and returns what it returned (or throws what it threw).
    pid_t run(const std::function<pid_t()>& start) {
        std::packaged_task<pid_t()> task(start);
        std::future<pid_t> done = task.get_future();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return done.get();
    }

private:
    Starter() {
        std::thread([this] {
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                std::packaged_task<pid_t()> task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<pid_t()>> tasks_;
};

pid_t spawnReader(int socket, int memory);

// This process's environment for the reader, with the C library's heap offered to the kernel as
// transparent huge pages: the reader's buffers come and go in megabytes, and where page faults
// are dear (a virtual machine) a fault per 4 KiB costs a small recording more than reading it.
// A setting of the user's own for that tunable is left as it is.
std::vector<std::string> readerEnvironment() {
    static const std::string name = "GLIBC_TUNABLES=", tunable = "glibc.malloc.hugetlb=1";
    std::vector<std::string> env;
    bool tuned = false;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind(name, 0) == 0) {
            tuned = true;
            if (entry.find("glibc.malloc.hugetlb") == std::string::npos)
                entry += (entry.size() > name.size() ? ":" : "") + tunable;
        }
        env.push_back(std::move(entry));
    }
    if (!tuned) env.push_back(name + tunable);
    return env;
}

pid_t startReader(int socket, int memory) {
    return Starter::instance().run([socket, memory] { return spawnReader(socket, memory); });
}

pid_t spawnReader(int socket, int memory) {
    const std::string program = readerProgramPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing the library prints can end up in this program's output (a CSV on standard output).
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, socket, reader::socketFd);
    posix_spawn_file_actions_adddup2(&actions, memory, reader::memoryFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, reader::memoryFd + 1);
    char* argv[] = {const_cast<char*>("orvik-read"), nullptr};
    std::vector<std::string> env = readerEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        errno = failed;
        throw OrvikError(systemError("cannot start the reader process " + program));
    }
    return pid;
}

// Maps the first bytes of the reader's memory: private (a finished answer: nothing here can change
// what the reader wrote, and the pages stay shared until then) or shared, read only (blocks the
// reader writes after the mapping is made).
std::shared_ptr<const void> mapMemory(int fd, std::uint64_t bytes, bool shared, const unsigned char*& base) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || bytes > std::uint64_t(st.st_size)) ByteReader::malformed();
    if (bytes == 0) ByteReader::malformed();
    void* p = shared ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0)
                     : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) throw OrvikError(systemError("cannot map the reader's memory"));
    base = static_cast<const unsigned char*>(p);
    return std::shared_ptr<const void>(p, [bytes](const void* q) { munmap(const_cast<void*>(q), bytes); });
}

std::string describeDeath(int status) {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string readerProgramPath() {
    const std::optional<std::string> folder = programFolder();
    if (!folder)
        throw OrvikError(
            "cannot find the reader program orvik-read: /proc is not mounted, so the folder this program "
            "was started from is unknown; mount /proc or start the program by its path");
    const std::vector<std::string> candidates = readerProgramCandidates(*folder);
    for (const std::string& candidate : candidates) {
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    std::string looked;
    for (const std::string& candidate : candidates) looked += (looked.empty() ? "" : " nor ") + candidate;
    throw OrvikError("the reader program is missing (neither " + looked + "); reinstall the program");
}

std::vector<std::string> readerProgramCandidates(const std::string& folder) {
    const std::string base = folder == "/" ? std::string() : folder;
    return {base + "/orvik-read", base + "/../lib/orvik/orvik-read"};
}

std::string lastReaderErrorStack() {
    return readerStack;
}

struct ReaderProcess::Running {
    Fd ours;
    Fd memory;
    Child child;
    Running(int socket, int shared, pid_t pid) : ours(socket), memory(shared), child(pid) {}
    // Where a stream's blocks lie, kept for reads from a place once the stream has ended.
    std::string path;
    std::string check;  // what the End of the stream carried
    std::size_t channels = 0, capacity = 0;
    std::uint64_t first = 0, slotBytes = 0, slotCount = 0;
    const unsigned char* base = nullptr;
    std::shared_ptr<const void> mapping;
    std::vector<std::size_t> mappedRows;  // rows of each slot whose pages are mapped in (reader::mapRows)
};

std::mutex ReaderProcess::aheadMutex_;

std::vector<std::unique_ptr<ReaderProcess::Running>>& ReaderProcess::ahead() {
    // Ended (killed, reaped) with the program's other static objects.
    static std::vector<std::unique_ptr<Running>> readers;
    return readers;
}

void ReaderProcess::startAhead(std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        std::unique_ptr<Running> started = start();
        const std::lock_guard<std::mutex> lock(aheadMutex_);
        ahead().push_back(std::move(started));
    }
}

ReaderProcess::ReaderProcess() {
    {
        const std::lock_guard<std::mutex> lock(aheadMutex_);
        std::vector<std::unique_ptr<Running>>& readers = ahead();
        while (!readers.empty()) {
            std::unique_ptr<Running> taken = std::move(readers.back());
            readers.pop_back();
            // One killed from outside meanwhile is left for a new one.
            if (taken->child.running()) {
                running_ = std::move(taken);
                return;
            }
        }
    }
    running_ = start();
}

std::unique_ptr<ReaderProcess::Running> ReaderProcess::start() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw OrvikError(systemError("cannot start the reader process"));
    Fd ours(pair[0]);
    Fd theirs(aboveStandard(pair[1]));
    close(pair[1]);
    Fd created(memfd_create("orvik-recording", MFD_CLOEXEC));
    if (created.get() < 0) throw OrvikError(systemError("cannot create shared memory for the reader"));
    Fd memory(aboveStandard(created.get()));
    created.reset();
    const pid_t pid = startReader(theirs.get(), memory.get());
    auto running = std::make_unique<Running>(ours.get(), memory.get(), pid);
    ours.release();
    memory.release();
    return running;
}

ReaderProcess::~ReaderProcess() = default;

namespace {

// The answer to one request as the frames bring it: progress, place and error are handled here,
// every other frame goes to answer. Returns once the reader has ended, checked: its error, or a
// death by a signal or without finishing, is thrown. finished tells whether the answer was whole.
void pump(const std::string& path, Fd& ours, Child& child, const ReadProgress& progress,
          const std::function<void(reader::Frame, ByteReader&, const std::string&)>& answer,
          const std::function<bool()>& finished, bool keepReader = false) {
    double fraction = 0;
    std::string place = "/";
    std::optional<OrvikError> error;
    const auto goOn = [&] {
        if (progress && !progress(fraction)) {
            child.kill9();
            child.wait();
            throw CancelledError();
        }
    };
    for (;;) {
        pollfd waiting{ours.get(), POLLIN, 0};
        const int ready = poll(&waiting, 1, 50);
        if (ready < 0 && errno != EINTR) throw OrvikError(systemError("cannot wait for the reader process"));
        if (ready <= 0) {
            goOn();
            continue;
        }
        reader::Frame type;
        std::string payload;
        bool more = false;
        try {
            more = reader::receiveFrame(ours.get(), type, payload, std::uint64_t(1) << 30);
        } catch (const OrvikError&) {
            break;  // a reader that died mid-message is reported by how it died
        }
        if (!more) break;
        ByteReader in(payload.data(), payload.size());
        switch (type) {
        case reader::Progress:
            fraction = in.get<double>();
            goOn();
            break;
        case reader::Place:
            place = payload;
            break;
        case reader::Error:
            error = readError(in);
            readerStack = in.getString();
            shutdown(ours.get(), SHUT_WR);  // nothing more to ask: the reader ends
            break;
        default:
            answer(type, in, payload);
            // A reader kept for more requests is done with this one.
            if (keepReader && finished()) return;
        }
    }
    const int status = child.wait();
    if (error) throw *error;
    // What a reader that died has written is not trusted, even a finished answer. SIGKILL comes
    // from outside (the kernel's out-of-memory killer, kill -9), never from a crash in the library.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        throw OrvikError("the reader process was killed (" + describeDeath(status) +
                             "); the system may be short of memory",
                         path);
    if (WIFSIGNALED(status))
        throw OrvikError("could not be read: the HDF5 library failed while reading " + place + " (" +
                             describeDeath(status) + "); the file is probably damaged",
                         path);
    if (!finished() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw OrvikError("could not be read: the reader process stopped without an answer (" +
                             describeDeath(status) + ")",
                         path);
}

}  // namespace

Recording ReaderProcess::read(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget) {
    if (!running_) throw OrvikError("the reader process has been used already");
    const std::unique_ptr<Running> running = std::move(running_);
    readerStack.clear();

    ByteWriter request;
    request.put<std::uint64_t>(memoryBudget);
    request.putBytes(path.data(), path.size());
    reader::sendFrame(running->ours.get(), reader::ReadWhole, request.bytes());
    shutdown(running->ours.get(), SHUT_WR);  // one request: the reader ends once it has answered

    bool answered = false;
    std::uint64_t imageOffset = 0, imageLength = 0, inUse = 0;
    pump(
        path, running->ours, running->child, progress,
        [&](reader::Frame type, ByteReader& in, const std::string&) {
            if (type != reader::Result) ByteReader::malformed();
            imageOffset = in.get<std::uint64_t>();
            imageLength = in.get<std::uint64_t>();
            inUse = in.get<std::uint64_t>();
            answered = true;
        },
        [&] { return answered; });

    const unsigned char* base = nullptr;
    std::shared_ptr<const void> owner = mapMemory(running->memory.get(), inUse, false, base);
    if (imageOffset > inUse || imageLength > inUse - imageOffset) ByteReader::malformed();
    ByteReader image(base + imageOffset, imageLength);
    try {
        return readRecordingImage(image, MappedMemory{base, inUse, owner});
    } catch (const OrvikError& e) {
        throw e.withContext(path);
    }
}

void ReaderProcess::stream(const std::string& path, const RowHandler& handler, const ReadProgress& progress,
                           std::uint64_t memoryBudget, std::size_t blockBytes, std::size_t slots) {
    streamRows(path, handler, progress, memoryBudget, blockBytes, slots, false);
}

void ReaderProcess::open(const std::string& path, const RowHandler& handler, const ReadProgress& progress,
                         std::uint64_t memoryBudget, std::size_t blockBytes, std::size_t slots) {
    if (blockBytes == 0) throw OrvikError("a recording kept open needs blocks of rows");
    streamRows(path, handler, progress, memoryBudget, blockBytes, slots, true);
}

void ReaderProcess::openChecked(const std::string& path, const std::string& check, const RowHandler& handler,
                                const ReadProgress& progress, std::uint64_t memoryBudget, std::size_t blockBytes,
                                std::size_t slots) {
    if (blockBytes == 0) throw OrvikError("a recording kept open needs blocks of rows");
    streamRows(path, handler, progress, memoryBudget, blockBytes, slots, true, &check);
}

const std::string& ReaderProcess::check() const {
    static const std::string none;
    return running_ ? running_->check : none;
}

void ReaderProcess::streamRows(const std::string& path, const RowHandler& handler, const ReadProgress& progress,
                               std::uint64_t memoryBudget, std::size_t blockBytes, std::size_t slots, bool keep,
                               const std::string* knownCheck) {
    if (!running_) throw OrvikError("the reader process has been used already");
    std::unique_ptr<Running> running = std::move(running_);
    readerStack.clear();
    const int socket = running->ours.get();

    ByteWriter request;
    request.put<std::uint64_t>(memoryBudget);
    request.put<std::uint64_t>(blockBytes);
    request.put<std::uint64_t>(slots);
    if (knownCheck) request.putString(*knownCheck);
    request.putBytes(path.data(), path.size());
    reader::sendFrame(socket, knownCheck ? reader::OpenChecked : reader::StreamRows, request.bytes());

    bool started = false, ended = false;
    Running& r = *running;
    r.path = path;
    if (keep) identity_ = FileIdentity::of(path);
    pump(
        path, running->ours, running->child, progress,
        [&](reader::Frame type, ByteReader& in, const std::string& payload) {
            if (type == reader::Header && !started) {
                RecordingContents contents;
                readContents(in, contents);
                std::vector<std::string> columns(in.count(sizeof(std::uint64_t)));
                for (std::string& name : columns) name = in.getString();
                r.channels = columns.size();
                const auto values = in.get<std::uint64_t>();
                r.first = in.get<std::uint64_t>();
                r.slotBytes = in.get<std::uint64_t>();
                r.slotCount = in.get<std::uint64_t>();
                r.capacity = static_cast<std::size_t>(in.get<std::uint64_t>());
                if (r.slotCount != (blockBytes > 0 ? slots : 0) || r.capacity == 0 ||
                    r.capacity > (std::size_t(1) << 24) || r.slotBytes < RowBlockView::bytes(r.capacity, r.channels) ||
                    r.first % 8 != 0 || r.slotBytes > (std::uint64_t(1) << 40) || r.first > (std::uint64_t(1) << 48))
                    ByteReader::malformed();
                if (r.slotCount > 0)
                    r.mapping = mapMemory(running->memory.get(), r.first + r.slotBytes * r.slotCount, true, r.base);
                r.mappedRows.assign(static_cast<std::size_t>(r.slotCount), 0);
                started = true;
                handler.start(contents, columns, values);
            } else if (type == reader::Block && started && !ended) {
                takeBlock(r, in, handler.rows);
            } else if (type == reader::End && started && !ended) {
                ended = true;
                r.check = payload;
                if (!keep) shutdown(socket, SHUT_WR);  // no more requests: the reader ends
            } else {
                ByteReader::malformed();
            }
        },
        [&] { return ended; }, keep);
    if (!keep) return;
    // Rows read later must come from the file that was indexed: one written over while it was
    // read is refused now, one changed later when it is read again.
    if (identity_) requireUnchanged(path, *identity_);
    running_ = std::move(running);
}

void ReaderProcess::takeBlock(Running& r, ByteReader& in,
                              const std::function<void(const RowBlockView&, std::uint64_t)>& use) {
    const auto slot = in.get<std::uint64_t>();
    const auto rows = in.get<std::uint64_t>();
    const auto done = in.get<std::uint64_t>();
    if (slot >= r.slotCount || rows == 0 || rows > r.capacity) ByteReader::malformed();
    if (r.mappedRows[slot] < rows) {
        reader::mapRows(r.base + r.first + slot * r.slotBytes, r.mappedRows[slot],
                        static_cast<std::size_t>(rows), r.channels, r.capacity, false);
        r.mappedRows[slot] = static_cast<std::size_t>(rows);
    }
    use(RowBlockView::at(r.base + r.first + slot * r.slotBytes, static_cast<std::size_t>(rows), r.channels, r.capacity),
        done);
    ByteWriter freed;
    freed.put<std::uint64_t>(slot);
    reader::sendFrame(r.ours.get(), reader::FreeSlot, freed.bytes());
}

void ReaderProcess::rowsAt(const std::vector<std::uint64_t>& positions, std::uint64_t rows,
                           const std::function<void(const RowBlockView& rows)>& use) {
    const std::lock_guard<std::mutex> lock(rowsMutex_);
    // A file changed on disk is said to be so, also once its reader has gone.
    if (identity_ && running_) requireUnchanged(running_->path, *identity_);
    if (!running_) throw OrvikError("the recording's reader process has stopped; open the recording again");
    Running& r = *running_;
    if (positions.size() != r.channels) throw OrvikError("a read from a place names every column");
    readerStack.clear();
    ByteWriter request;
    request.put<std::uint64_t>(rows);
    for (std::uint64_t p : positions) request.put<std::uint64_t>(p);
    bool ended = false;
    try {
        if (identity_) requireUnchanged(r.path, *identity_);
        if (!reader::sendFrame(r.ours.get(), reader::RowsAt, request.bytes()))
            throw OrvikError("the recording's reader process has stopped; open the recording again", r.path);
        pump(
            r.path, r.ours, r.child, {},
            [&](reader::Frame type, ByteReader& in, const std::string&) {
                if (type == reader::Block && !ended)
                    takeBlock(r, in, [&](const RowBlockView& block, std::uint64_t) { use(block); });
                else if (type == reader::End && !ended)
                    ended = true;
                else
                    ByteReader::malformed();
            },
            [&] { return ended; }, true);
    } catch (...) {
        running_.reset();  // whatever went wrong, the reader is not asked again
        throw;
    }
}

bool ReaderProcess::isOpen() const {
    return running_ && running_->slotCount > 0;
}

bool ReaderProcess::alive() {
    return running_ && running_->child.running();
}

Recording readRecordingInReader(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget) {
    return ReaderProcess().read(path, progress, memoryBudget);
}
