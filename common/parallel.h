// The one thread pool of the program: independent items on all cores, optionally handed back to
// the calling thread in order (formatting on every core, writing in sequence).
#pragma once

#include <cstddef>
#include <functional>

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
