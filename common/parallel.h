// The one thread pool of the program: independent items on all cores, optionally handed back to
// the calling thread in order (formatting on every core, writing in sequence).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// The cores this process may run on (its CPU set: taskset, a batch system's binding), at least 1.
unsigned usableCores();

// Runs work(i) for every i below count on all cores (the calling thread included) and returns when
// all are done. The first exception stops the items not yet started and is rethrown here.
void runInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// Runs produce(i, slot) for every i below count on worker threads, and consume(i, slot) on the
// calling thread in increasing i, each as soon as its item is produced. At most window items are
// in flight; item i uses slot i % window, so the caller can keep one buffer per slot. threads 0
// means one per core. The first exception from either stops the run and is rethrown here.
void runOrdered(std::size_t count, std::size_t window, unsigned threads,
                const std::function<void(std::size_t index, std::size_t slot)>& produce,
                const std::function<void(std::size_t index, std::size_t slot)>& consume);

// runOrdered on threads that stay between runs: for a caller that formats many short runs in a
// row (a block of rows at a time), where starting the threads anew each time would cost more than
// the work. One run at a time.
class OrderedWorkers {
public:
    explicit OrderedWorkers(unsigned threads = 0);  // 0: one per core
    ~OrderedWorkers();
    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    unsigned threads() const;
    // As runOrdered; aside, when given, runs once on the calling thread while the workers begin
    // on the items (its exception stops the run as theirs do), and the calling thread then
    // produces the items no worker has begun.
    void run(std::size_t count, std::size_t window,
             const std::function<void(std::size_t index, std::size_t slot)>& produce,
             const std::function<void(std::size_t index, std::size_t slot)>& consume,
             const std::function<void()>& aside = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};
