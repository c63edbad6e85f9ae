#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/runtime/base/channel.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/time_text.hpp"

namespace base {

namespace detail {
class TimerService;
}

// A one-shot timer. All timers of the process share one thread that sleeps until the
// earliest expiry, so a process with no timer pending never wakes up.
class Timer {
  public:
    Timer() = default;
    // Runs `action` on the timer thread after `delay` (at once for a delay of zero or less).
    // The action must be short: it delays every other timer.
    static Timer afterFunc(Duration delay, std::function<void()> action);
    // A timer whose `fired` signal closes after `delay`.
    static Timer after(Duration delay);

    // Cancels the timer; true when this call kept it from firing.
    bool stop() const;
    Signal fired() const { return fired_; }

  private:
    uint64_t id_ = 0;
    Signal fired_;
};

// Ticks once per period, the first one period after construction. At most one tick is
// pending: a receiver that falls behind gets one tick at once, not a burst, and the next one
// on the period's grid. Ticks are worked out when a receiver asks for one, so a ticker wakes
// no thread while nobody waits for it, and the waiting receiver sleeps until the next tick
// itself. `stop` ends the ticks, a pending one included.
class Ticker {
  public:
    using Status = Channel<Time>::Status;

    // The period must be greater than zero.
    explicit Ticker(Duration period);
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    // Waits for a tick (Ok, with the current time) or for `done` (Done); after `stop` only
    // `done` ends the wait. When both are ready, either may be taken.
    Status receiveOrDone(Time& out, const Signal* done) const;
    // A pending tick (Ok), or Empty.
    Status tryReceive(Time& out) const;
    void stop();

  private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Takes a tick when one has fallen due; else the time of the next one (none: never).
    bool take(SteadyTime now, std::optional<SteadyTime>& next) const;

    const SteadyTime start_;
    const std::chrono::nanoseconds period_;
    mutable std::mutex mutex_;
    mutable int64_t taken_ = 0;  // grid index of the last tick taken
    bool stopped_ = false;
};

}  // namespace base
