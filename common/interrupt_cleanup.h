// Files to remove when the program is ended by SIGINT, SIGTERM or SIGHUP (Ctrl+C, a scheduler's
// time limit, a closed terminal): a half-written output must not outlive the run. The handler only
// unlinks the paths of a table kept for it, then dies by the same signal, so the exit status is
// still that of the signal.
#pragma once

#include <atomic>
#include <string>

// Installs the handler for the three signals; a signal the program was started with ignored
// (nohup) stays ignored. Called once, early in main().
void installInterruptCleanup();

// While an object of this class lives, path is removed if one of the signals ends the program.
// Register a path before the file gets that name, and drop the registration once the name is
// gone or is to be kept.
class RemovedOnInterrupt {
public:
    explicit RemovedOnInterrupt(const std::string& path);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

private:
    std::atomic<const char*>* slot_;
    char* path_;
};

// While an object of this class lives, the signals wait: a run of renames that must happen all or
// none completes first, and the program then dies by the signal that came meanwhile.
class InterruptsDeferred {
public:
    InterruptsDeferred();
    ~InterruptsDeferred();
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};
