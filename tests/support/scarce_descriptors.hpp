// Running a test process short of descriptors (Linux): what a process meets when its peers,
// or its own connections, have taken them all.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Takes every free descriptor of the process but `leave`, under a soft limit lowered just
// above the ones in use; gives them back, and the limit, when it goes.
class ScarceDescriptors {
  public:
    explicit ScarceDescriptors(int leave) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit scarce = saved_;
        scarce.rlim_cur = static_cast<rlim_t>(highest + 64);
        setrlimit(RLIMIT_NOFILE, &scarce);
        for (int fd; (fd = dup(0)) >= 0;) taken_.push_back(fd);
        for (int i = 0; i < leave && !taken_.empty(); ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~ScarceDescriptors() {
        for (const int fd : taken_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace testsupport
