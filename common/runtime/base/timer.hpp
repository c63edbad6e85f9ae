#pragma once

#include <cstdint>
#include <functional>
#include <memory>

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

// Sends the current time on its channel once per period. The channel holds one tick: a
// receiver that falls behind gets one pending tick, not a burst. `stop` ends the ticks; the
// channel is never closed.
class Ticker {
public:
    // The period must be greater than zero.
    explicit Ticker(Duration period);
    ~Ticker() { stop(); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    const Channel<Time>& channel() const { return channel_; }
    void stop();

private:
    Channel<Time> channel_{1};
    uint64_t id_ = 0;
};

}  // namespace base
