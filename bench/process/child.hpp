// A measured child process: started with posix_spawn, reaped with wait4 for its whole-process
// figures (peak RSS, CPU), and watched through /proc while it runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/process/unix_io.hpp"

namespace benchproc {

struct ThreadCounters {
    long tid = 0;
    std::string name;
    long long runtimeNs = 0;  // CPU time on record for the thread
    long long slices = 0;     // times it was put on a CPU: each wake-up counts one
    long long switches = 0;   // voluntary and involuntary context switches
};

class Child {
  public:
    // Starts argv[0] with the arguments in `dir`, standard output and error in files there.
    static Child start(const std::vector<std::string>& argv, const std::string& dir);
    ~Child();
    Child(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return startedAt_; }

    // Waits for the exit up to `timeout`; false while the child still runs. Sets exitedAt.
    bool waitExit(std::chrono::milliseconds timeout);
    void kill();

    Clock::time_point exitedAt() const { return exitedAt_; }
    int status() const { return status_; }
    // Peak resident set of the whole run, in KiB, and its CPU time, once exited.
    long peakRssKiB() const { return usage_.ru_maxrss; }
    double cpuMs() const;
    // Voluntary and involuntary context switches of the whole run, once exited.
    double contextSwitches() const {
        return static_cast<double>(usage_.ru_nvcsw + usage_.ru_nivcsw);
    }

    // The CPU time of all its threads so far, dead ones included.
    double cpuNowMs() const;
    std::vector<ThreadCounters> threads() const;

  private:
    Child() = default;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    rusage usage_{};
    Clock::time_point startedAt_, exitedAt_;
};

}  // namespace benchproc
