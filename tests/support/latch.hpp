// A single-use thread barrier with std::latch's interface, built on a mutex and a condition
// variable. libstdc++ 12's std::latch can miss a wake-up and wait for ever where there is no
// futex (the mingw-w64 build), which hangs a test at random.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testsupport {

class Latch {
  public:
    explicit Latch(std::ptrdiff_t expected) : count_(expected) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down(std::ptrdiff_t n = 1) {
        std::lock_guard lock(mutex_);
        count_ -= n;
        if (count_ <= 0) zero_.notify_all();
    }
    bool try_wait() const noexcept {
        std::lock_guard lock(mutex_);
        return count_ <= 0;
    }
    void wait() const {
        std::unique_lock lock(mutex_);
        zero_.wait(lock, [this] { return count_ <= 0; });
    }
    void arrive_and_wait(std::ptrdiff_t n = 1) {
        count_down(n);
        wait();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable zero_;
    std::ptrdiff_t count_;
};

}  // namespace testsupport
