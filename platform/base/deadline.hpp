#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace base {

// When a wait must end: an instant of the steady clock, so that a change of the wall clock
// neither cuts a wait short nor stretches it, or none, and the wait has no end. Made once, where
// the operation starts, and carried by every wait that serves it.
class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // The Win32 time-out that never ends (INFINITE).
    static constexpr uint32_t kWin32Forever = 0xFFFFFFFF;

    // None: the wait has no end.
    constexpr Deadline() = default;

    // Now plus the time-out; zero or less has passed at once. A time-out too long to add to
    // the clock is no deadline at all.
    static Deadline after(std::chrono::nanoseconds timeout);
    // A Win32 time-out in milliseconds: kWin32Forever is none.
    static Deadline afterWin32(uint32_t milliseconds);

    bool none() const { return !at_; }
    // Never without a deadline.
    bool passed() const;
    // Zero once passed; Clock::duration::max() without a deadline.
    Clock::duration left() const;
    // The whole milliseconds left (truncated) for a Win32 wait: 0 once passed, at most one
    // less than kWin32Forever, which only none gives.
    uint32_t win32Milliseconds() const;

  private:
    explicit Deadline(Clock::time_point at) : at_(at) {}

    std::optional<Clock::time_point> at_;
};

}  // namespace base
