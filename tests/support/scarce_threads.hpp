// Running a test process that can start no more threads (Linux), while small allocations
// still succeed: what a process meets under a limit on its address space.
#pragma once

#ifndef _WIN32

#include <sys/resource.h>

#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Lowers the address-space limit to what the process maps now and `room` more, a fraction of
// a thread's stack, then starts parked threads until no more start: those take the stacks the
// C library keeps from ended threads. Gives the threads and the limit back when it goes.
class ScarceThreads {
  public:
    explicit ScarceThreads(rlim_t room = rlim_t{1} << 20) {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit scarce = saved_;
        scarce.rlim_cur = mappedBytes() + room;
        setrlimit(RLIMIT_AS, &scarce);
        try {
            for (;;) {
                parked_.emplace_back([this] {
                    std::unique_lock lock(mutex_);
                    released_.wait(lock, [this] { return release_; });
                });
            }
        } catch (const std::exception&) {  // no thread, or no room for one more handle
        }
    }
    ~ScarceThreads() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        for (std::thread& t : parked_) t.join();
        setrlimit(RLIMIT_AS, &saved_);
    }

  private:
    static rlim_t mappedBytes() {
        std::ifstream status("/proc/self/status");
        for (std::string field; status >> field;) {
            if (field == "VmSize:") {
                rlim_t kib = 0;
                status >> kib;
                return kib << 10;
            }
        }
        return 0;
    }

    rlimit saved_{};
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<std::thread> parked_;
};

}  // namespace testsupport

#endif  // _WIN32
