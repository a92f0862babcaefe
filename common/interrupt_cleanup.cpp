#include "common/interrupt_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The table the handler walks: fixed blocks of slots, linked as they are needed and never freed,
// so that a handler running on any thread reads only memory that stays valid.
constexpr std::size_t kSlots = 256;
struct Block {
    std::atomic<const char*> paths[kSlots];
    std::atomic<Block*> next;
};
Block first;  // zero-initialised: every slot free

// Once the handler has started removing, a path taken out of the table is never freed: the
// handler may be reading it on another thread.
std::atomic<bool> removing{false};
std::atomic<int> deferrals{0};
std::atomic<int> pending{0};

void removeAll() {
    removing.store(true);
    for (Block* b = &first; b; b = b->next.load())
        for (std::atomic<const char*>& slot : b->paths)
            if (const char* path = slot.load()) ::unlink(path);
}

void die(int sig) {
    removeAll();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // in the handler: delivered as soon as it returns
}

void onSignal(int sig) {
    const int saved = errno;
    pending.store(sig);
    if (deferrals.load() == 0)
        if (const int s = pending.exchange(0)) die(s);
    errno = saved;
}

std::atomic<const char*>* takeSlot(const char* path) {
    for (Block* b = &first;;) {
        for (std::atomic<const char*>& slot : b->paths) {
            const char* expected = nullptr;
            if (slot.load() == nullptr && slot.compare_exchange_strong(expected, path)) return &slot;
        }
        Block* next = b->next.load();
        if (!next) {
            Block* fresh = new Block{};
            Block* none = nullptr;
            if (b->next.compare_exchange_strong(none, fresh))
                next = fresh;
            else {
                delete fresh;
                next = none;
            }
        }
        b = next;
    }
}

}  // namespace

void installInterruptCleanup() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path) : path_(::strdup(path.c_str())) {
    if (!path_) throw std::bad_alloc();
    slot_ = takeSlot(path_);
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    slot_->store(nullptr);
    if (!removing.load()) std::free(path_);
}

InterruptsDeferred::InterruptsDeferred() {
    deferrals.fetch_add(1);
}

InterruptsDeferred::~InterruptsDeferred() {
    if (deferrals.fetch_sub(1) == 1)
        if (const int s = pending.exchange(0)) die(s);
}
