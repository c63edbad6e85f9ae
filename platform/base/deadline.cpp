/*
 * Turns a time-out into a fixed instant of the steady clock, or into none, and converts it back
 * into the time left for each wait that asks.
 */
#include "platform/base/deadline.hpp"

namespace base {

Deadline Deadline::after(std::chrono::nanoseconds timeout) {
    const Clock::time_point now = Clock::now();
    // Passed already; taken as now, so that no later subtraction can wrap below the clock.
    if (timeout <= timeout.zero()) return Deadline(now);
    // Compared by subtraction, because adding first could overflow the clock's range.
    if (timeout > Clock::time_point::max() - now) return Deadline();
    return Deadline(now + std::chrono::duration_cast<Clock::duration>(timeout));
}

Deadline Deadline::afterWin32(uint32_t milliseconds) {
    if (milliseconds == kWin32Forever) return Deadline();
    return Deadline(Clock::now() + std::chrono::milliseconds(milliseconds));
}

bool Deadline::passed() const {
    return at_ && Clock::now() >= *at_;
}

Deadline::Clock::duration Deadline::left() const {
    if (!at_) return Clock::duration::max();
    const Clock::time_point now = Clock::now();
    return now >= *at_ ? Clock::duration::zero() : *at_ - now;
}

uint32_t Deadline::win32Milliseconds() const {
    if (!at_) return kWin32Forever;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(left()).count();
    constexpr int64_t kLongest = kWin32Forever - 1;
    // With 50 days left, 4320000000 ms is cut to 4294967294. Half a millisecond left gives 0
    // although passed() is still false.
    return static_cast<uint32_t>(ms > kLongest ? kLongest : ms);
}

}  // namespace base
