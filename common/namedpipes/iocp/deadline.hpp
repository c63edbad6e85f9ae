// Read and write deadlines of a completion-port file: a signal that closes when the deadline
// passes, which every waiting operation of that direction watches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/time_text.hpp"
#include "common/runtime/base/timer.hpp"
#include "platform/base/error.hpp"

namespace namedpipes::iocp {

// A flag read without locks by waiting operations.
class atomicBool {
  public:
    bool isSet() const { return v_.load() != 0; }
    void setTrue() { v_.store(1); }
    void setFalse() { v_.store(0); }
    // Stores the new value; true when the old one was set.
    bool swap(bool value) { return v_.exchange(value ? 1 : 0) == 1; }

  private:
    std::atomic<int32_t> v_{0};
};

class deadlineHandler {
  public:
    deadlineHandler() = default;
    // Stops a pending expiry, so that no timer outlives the file.
    ~deadlineHandler();
    deadlineHandler(const deadlineHandler&) = delete;
    deadlineHandler& operator=(const deadlineHandler&) = delete;

    // Moves the deadline; the zero time removes it, a past time expires it at once.
    base::Error set(base::Time t);
    // The signal an operation starting now waits on.
    base::Signal channel();
    bool timedOut() const { return timedout_.isSet(); }

  private:
    void expire();

    std::mutex setLock_;
    std::shared_mutex channelLock_;
    base::Signal channel_;
    std::optional<base::Timer> timer_;
    atomicBool timedout_;
};

}  // namespace namedpipes::iocp
