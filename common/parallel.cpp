#include "common/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
unsigned cores() {
    return usableCores();
}
}  // namespace

void runInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min<std::size_t>(count, cores());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(drain);
    drain();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

struct OrderedWorkers::State {
    static constexpr std::size_t none = ~std::size_t(0);
    unsigned threads = 1;
    std::vector<std::thread> pool;
    std::mutex mutex;
    std::condition_variable workReady, itemDone, idle;
    bool shutdown = false;
    // The run in progress, if any.
    const std::function<void(std::size_t, std::size_t)>* produce = nullptr;
    std::size_t count = 0, window = 1;
    std::size_t next = 0;      // next item to produce
    std::size_t consumed = 0;  // items consumed so far
    std::size_t busy = 0;      // workers inside produce
    std::size_t awaited = none;      // the item the caller sleeps for, if any
    std::vector<std::size_t> ready;  // the item each slot holds, once produced
    std::exception_ptr failure;
    std::atomic<std::size_t> changes{0};  // items produced or failed, ever: for a caller that spins

    bool hasWork() const { return produce && !failure && next < count && next < consumed + window; }

    void fail(std::exception_ptr e) {
        if (!failure) failure = e;
        workReady.notify_all();
        itemDone.notify_all();
    }

    // Produces the next item (hasWork() holds), with lock held on entry and on return.
    void produceNext(std::unique_lock<std::mutex>& lock) {
        const std::size_t i = next++;
        const std::size_t slot = i % window;
        const auto& run = *produce;
        ++busy;
        lock.unlock();
        std::exception_ptr error;
        try {
            run(i, slot);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        --busy;
        if (error)
            fail(error);
        else
            ready[slot] = i;
        changes.fetch_add(1, std::memory_order_release);
        // Only the item the caller waits for wakes it (fail wakes it too).
        if (i == awaited) itemDone.notify_all();
        if (busy == 0) idle.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            workReady.wait(lock, [&] { return shutdown || hasWork(); });
            if (shutdown) return;
            produceNext(lock);
        }
    }
};

OrderedWorkers::OrderedWorkers(unsigned threads) : state_(std::make_unique<State>()) {
    state_->threads = threads > 0 ? threads : cores();
    if (state_->threads > 1)
        for (unsigned t = 0; t < state_->threads; ++t) state_->pool.emplace_back([this] { state_->work(); });
}

unsigned OrderedWorkers::threads() const {
    return state_->threads;
}

OrderedWorkers::~OrderedWorkers() {
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->shutdown = true;
    }
    state_->workReady.notify_all();
    for (std::thread& t : state_->pool) t.join();
}

void OrderedWorkers::run(std::size_t count, std::size_t window,
                         const std::function<void(std::size_t index, std::size_t slot)>& produce,
                         const std::function<void(std::size_t index, std::size_t slot)>& consume,
                         const std::function<void()>& aside) {
    window = std::max<std::size_t>(window, 1);
    State& s = *state_;
    if (s.pool.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            produce(i, i % window);
            consume(i, i % window);
        }
        if (aside) aside();
        return;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    s.produce = &produce;
    s.count = count;
    s.window = window;
    s.next = 0;
    s.consumed = 0;
    s.ready.assign(window, State::none);
    s.failure = nullptr;
    s.workReady.notify_all();
    if (aside) {
        lock.unlock();
        try {
            aside();
        } catch (...) {
            lock.lock();
            s.fail(std::current_exception());
            lock.unlock();
        }
        lock.lock();
        // Items no worker has begun yet (a sleeping thread can take longer to wake than its item
        // takes) are produced here.
        while (s.hasWork()) s.produceNext(lock);
    }
    for (std::size_t i = 0; i < count && !s.failure; ++i) {
        const auto produced = [&] { return s.ready[i % window] == i || s.failure; };
        // With aside the items left are short and few: waiting for them awake saves the wake-up of
        // a sleeping thread, which on some machines (virtual ones) takes longer than the items.
        if (aside && !produced()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
            while (!produced() && std::chrono::steady_clock::now() < until) {
                const std::size_t seen = s.changes.load(std::memory_order_acquire);
                lock.unlock();
                while (s.changes.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                lock.lock();
            }
        }
        s.awaited = i;
        s.itemDone.wait(lock, produced);
        s.awaited = State::none;
        if (s.failure) break;
        lock.unlock();
        try {
            consume(i, i % window);
        } catch (...) {
            lock.lock();
            s.fail(std::current_exception());
            break;
        }
        lock.lock();
        s.ready[i % window] = State::none;
        s.consumed = i + 1;
        // A worker waits for this only where the window held the next item back.
        if (s.next < s.count && s.next == i + window) s.workReady.notify_one();
    }
    // No worker may touch this run's functions once it returns.
    s.produce = nullptr;
    s.idle.wait(lock, [&] { return s.busy == 0; });
    const std::exception_ptr failure = s.failure;
    s.failure = nullptr;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

void runOrdered(std::size_t count, std::size_t window, unsigned threads,
                const std::function<void(std::size_t index, std::size_t slot)>& produce,
                const std::function<void(std::size_t index, std::size_t slot)>& consume) {
    threads = unsigned(std::max<std::size_t>(1, std::min<std::size_t>(threads > 0 ? threads : cores(), count)));
    OrderedWorkers(threads).run(count, window, produce, consume);
}
