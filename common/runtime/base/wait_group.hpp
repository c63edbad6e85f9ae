#pragma once

#include <condition_variable>
#include <mutex>

namespace base {

// Counts started tasks; `wait` returns once the count is back to zero.
class WaitGroup {
  public:
    void add(int n = 1) {
        std::lock_guard lock(mutex_);
        count_ += n;
        if (count_ == 0) cv_.notify_all();
    }
    void done() { add(-1); }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return count_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace base
