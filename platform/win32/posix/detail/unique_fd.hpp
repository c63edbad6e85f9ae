// A descriptor with one owner, closed when the owner lets go of it: an error path needs no
// close of its own, and a hand-over to another owner is a visible release().
#pragma once

#include <unistd.h>

#include <utility>

namespace win32::posix::detail {

class UniqueFd {
  public:
    UniqueFd() = default;
    // Takes over `fd`; -1 (a failed call's result) is held as no descriptor.
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner, open; this one holds none after.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace win32::posix::detail
