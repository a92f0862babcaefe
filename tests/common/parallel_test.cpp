// The thread pool: every item exactly once, consumed in order within the window, failures from
// either side reaching the caller and stopping the run.
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(RunInParallel, EachIndexExactlyOnce) {
    for (std::size_t count : {0u, 1u, 3u, 16u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        runInParallel(count, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << "count " << count << " index " << i;
    }
}

TEST(RunInParallel, AFailureReachesTheCaller) {
    EXPECT_THROW(runInParallel(64,
                               [](std::size_t i) {
                                   if (i == 37) throw std::bad_alloc();
                               }),
                 std::bad_alloc);
}

// Items come back in order whatever the threads and the window, each slot holding its own item
// while it is consumed, and never more than window items produced ahead of consumption.
TEST(RunOrdered, ConsumesInOrderWithinTheWindow) {
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        for (std::size_t window : {1u, 2u, 5u}) {
            for (std::size_t count : {0u, 1u, 7u, 500u}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, window " << window << ", " << count);
                std::vector<std::size_t> slots(window, ~std::size_t(0));
                std::vector<std::size_t> order;
                std::atomic<std::size_t> produced{0};
                std::size_t worstAhead = 0;
                std::mutex m;
                runOrdered(
                    count, window, threads,
                    [&](std::size_t i, std::size_t slot) {
                        slots[slot] = i;
                        const std::size_t ahead = ++produced;
                        const std::lock_guard<std::mutex> lock(m);
                        worstAhead = std::max(worstAhead, ahead - order.size());
                    },
                    [&](std::size_t i, std::size_t slot) {
                        EXPECT_EQ(slots[slot], i);
                        const std::lock_guard<std::mutex> lock(m);
                        order.push_back(i);
                    });
                ASSERT_EQ(order.size(), count);
                for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
                EXPECT_LE(worstAhead, window);
            }
        }
    }
}

TEST(RunOrdered, AFailureOnEitherSideStopsTheRun) {
    for (bool inConsume : {false, true}) {
        std::atomic<std::size_t> consumed{0};
        const auto run = [&] {
            runOrdered(
                1000, 4, 4,
                [&](std::size_t i, std::size_t) {
                    if (!inConsume && i == 100) throw std::runtime_error("format");
                },
                [&](std::size_t i, std::size_t) {
                    if (inConsume && i == 100) throw std::runtime_error("write");
                    ++consumed;
                });
        };
        EXPECT_THROW(run(), std::runtime_error);
        // Nothing is consumed past a failed item; before it, a failure in production may stop the
        // run early.
        if (inConsume)
            EXPECT_EQ(consumed.load(), 100u);
        else
            EXPECT_LE(consumed.load(), 100u);
    }
}

// Workers kept between runs: a failed run leaves them able to run the next one whole, in order.
TEST(OrderedWorkers, RunAfterRunOnTheSameThreads) {
    OrderedWorkers workers(4);
    for (int round = 0; round < 50; ++round) {
        const bool fails = round % 3 == 1;
        const std::size_t count = std::size_t(round) * 7;
        std::vector<std::size_t> order;
        const auto run = [&] {
            workers.run(
                count, 3,
                [&](std::size_t i, std::size_t) {
                    if (fails && i == count / 2) throw std::runtime_error("format");
                },
                [&](std::size_t i, std::size_t) { order.push_back(i); });
        };
        if (fails) {
            EXPECT_THROW(run(), std::runtime_error) << "round " << round;
            EXPECT_LE(order.size(), count / 2);
        } else {
            run();
            ASSERT_EQ(order.size(), count) << "round " << round;
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
        }
    }
}

// Work aside on the calling thread: run once per run on that thread, beside the items, which are
// still every one produced once and consumed in order (the caller may produce some); its failure,
// or an item's, stops the run and reaches the caller, and the workers run the next run whole.
TEST(OrderedWorkers, WorkAsideOnTheCallingThread) {
    OrderedWorkers workers(4);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const std::size_t count = std::size_t(round % 9), window = 1 + std::size_t(round % 4);
        const int failing = round % 5 == 3 ? 1 : round % 5 == 4 ? 2 : 0;  // 1: aside, 2: an item
        std::vector<std::atomic<int>> made(count);
        std::vector<std::size_t> order;
        int asides = 0;
        const auto run = [&] {
            workers.run(
                count, window,
                [&](std::size_t i, std::size_t) {
                    if (failing == 2 && i + 1 == count) throw std::runtime_error("item");
                    ++made[i];
                },
                [&](std::size_t i, std::size_t) { order.push_back(i); },
                [&] {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    ++asides;
                    if (failing == 1) throw std::runtime_error("aside");
                });
        };
        if (failing == 1 || (failing == 2 && count > 0)) {
            EXPECT_THROW(run(), std::runtime_error);
            EXPECT_LE(asides, 1);  // a failed item may stop the run before the work aside
            continue;
        }
        run();
        EXPECT_EQ(asides, 1);
        ASSERT_EQ(order.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(order[i], i);
            EXPECT_EQ(made[i].load(), 1);
        }
    }
}

}  // namespace
