#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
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

void runOrdered(std::size_t count, std::size_t window, unsigned threads,
                const std::function<void(std::size_t index, std::size_t slot)>& produce,
                const std::function<void(std::size_t index, std::size_t slot)>& consume) {
    window = std::max<std::size_t>(window, 1);
    threads = unsigned(std::min<std::size_t>(threads > 0 ? threads : cores(), count));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            produce(i, i % window);
            consume(i, i % window);
        }
        return;
    }

    constexpr std::size_t none = ~std::size_t(0);
    std::vector<std::size_t> ready(window, none);  // the item each slot holds, once produced
    std::mutex mutex;
    std::condition_variable workReady, itemDone;
    std::size_t next = 0;      // next item to produce
    std::size_t consumed = 0;  // items consumed so far
    bool stop = false;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr e) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = e;
            stop = true;
        }
        workReady.notify_all();
        itemDone.notify_all();
    };
    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workReady.wait(lock, [&] { return stop || (next < count && next < consumed + window); });
                if (stop) return;
                i = next++;
            }
            try {
                produce(i, i % window);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ready[i % window] = i;
            }
            itemDone.notify_all();
        }
    };

    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                itemDone.wait(lock, [&] { return ready[i % window] == i || failure; });
                if (failure) break;
            }
            consume(i, i % window);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ready[i % window] = none;
                consumed = i + 1;
            }
            workReady.notify_all();
        }
    } catch (...) {
        fail(std::current_exception());
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    workReady.notify_all();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}
