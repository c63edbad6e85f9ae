// For tests that must act only once another thread waits: the thread names itself, and the test
// returns once it sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "tests/support/thread_states.hpp"
#endif

namespace testsupport {

// The calling thread's id as the system counts threads.
inline long currentThreadId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(gettid());
#endif
}

// Returns once the thread that stored its id in `thread` sleeps in the kernel, with no wake-up
// between two looks (Linux). Windows gives a test no view of another thread's state: there it
// pauses 100 ms instead, after which the thread most likely sleeps, so the tests that use it
// also accept the other order.
inline void untilAsleep(const std::atomic<long>& thread) {
#ifdef _WIN32
    (void)thread;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
#else
    while (thread.load() == 0 || !allAsleepNow({static_cast<pid_t>(thread.load())})) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#endif
}

}  // namespace testsupport
