#include "common/runtime/base/timer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace base {
namespace detail {

// One thread serves every timer of the process, sleeping until the earliest expiry.
class TimerService {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    static TimerService& instance() {
        // Never destroyed: timers may be stopped from static destructors and detached
        // threads while the process ends.
        static TimerService* service = new TimerService();
        return *service;
    }

    uint64_t schedule(Duration delay, Duration period, std::function<void()> action) {
        const SteadyTime when = later(std::chrono::steady_clock::now(), delay);
        std::lock_guard lock(mutex_);
        const uint64_t id = ++lastId_;
        entries_.emplace(Key{when, id}, Entry{std::move(action), period});
        index_[id] = when;
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        // The timer thread is woken only when it sleeps past the new expiry; otherwise it sees
        // the entry when it next looks. A connection's deadline, set and stopped again on
        // every request, then costs the thread no wake-up. All: cancellers waiting for a
        // running action share this condition variable.
        if (sleeping_ && when < sleepsUntil_) cv_.notify_all();
        return id;
    }

    // True when the entry was still pending (and is now removed).
    bool cancel(uint64_t id) {
        std::unique_lock lock(mutex_);
        bool pending = false;
        if (auto it = index_.find(id); it != index_.end()) {
            entries_.erase(Key{it->second, id});
            index_.erase(it);
            pending = true;
        }
        // The action may be running right now (a periodic entry is pending again while its
        // action runs); wait for it, so that nothing of the timer happens after the cancel
        // returns (unless the action cancels itself).
        if (std::this_thread::get_id() != threadId_) {
            cv_.wait(lock, [&] { return runningId_ != id; });
        }
        return pending;
    }

  private:
    // Held at the end of time rather than wrapping round into the past: the largest delays
    // never fire.
    static SteadyTime later(SteadyTime from, Duration d) {
        const auto step = std::chrono::duration_cast<SteadyTime::duration>(d.chrono());
        if (step.count() > 0 && from > SteadyTime::max() - step) return SteadyTime::max();
        return from + step;
    }

    struct Key {
        SteadyTime when;
        uint64_t id;
        bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
    };
    struct Entry {
        std::function<void()> action;
        Duration period;
    };

    void run() {
        std::unique_lock lock(mutex_);
        threadId_ = std::this_thread::get_id();
        for (;;) {
            if (entries_.empty()) {
                sleep(SteadyTime::max(), [&] { cv_.wait(lock); });
                continue;
            }
            auto first = entries_.begin();
            const auto now = std::chrono::steady_clock::now();
            // A copy: the wait reads it again after waking, when a stop may have freed the entry.
            const SteadyTime when = first->first.when;
            if (when > now) {
                // Far expiries are waited for in steps: some platforms turn the deadline into
                // a system-clock time, which one near the end of time would overflow.
                constexpr auto kLongestWait = std::chrono::hours(24);
                if (when - now > kLongestWait) {
                    sleep(now + kLongestWait, [&] { cv_.wait_for(lock, kLongestWait); });
                } else {
                    sleep(when, [&] { cv_.wait_until(lock, when); });
                }
                continue;
            }
            Key key = first->first;
            Entry entry = std::move(first->second);
            entries_.erase(first);
            index_.erase(key.id);
            runningId_ = key.id;
            if (entry.period.count() > 0) {
                // Next tick on the period's grid; ticks missed while late are skipped.
                SteadyTime next = later(key.when, entry.period);
                if (next <= now) {
                    const auto behind = (now - key.when) / entry.period.chrono();
                    next = later(key.when + behind * entry.period.chrono(), entry.period);
                }
                entries_.emplace(Key{next, key.id}, Entry{entry.action, entry.period});
                index_[key.id] = next;
            }
            lock.unlock();
            entry.action();
            lock.lock();
            runningId_ = 0;
            cv_.notify_all();
        }
    }

    // Runs `wait` (under the lock), telling schedule until when the thread sleeps.
    template <class Wait>
    void sleep(SteadyTime until, Wait wait) {
        sleeping_ = true;
        sleepsUntil_ = until;
        wait();
        sleeping_ = false;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool sleeping_ = false;
    SteadyTime sleepsUntil_;
    std::map<Key, Entry> entries_;
    std::unordered_map<uint64_t, SteadyTime> index_;
    uint64_t lastId_ = 0;
    uint64_t runningId_ = 0;
    bool started_ = false;
    std::thread::id threadId_;
};

}  // namespace detail

Timer Timer::afterFunc(Duration delay, std::function<void()> action) {
    Timer t;
    Signal fired = t.fired_;
    t.id_ = detail::TimerService::instance().schedule(delay, Duration(0),
                                                      [fired, action = std::move(action)] {
                                                          fired.close();
                                                          action();
                                                      });
    return t;
}

Timer Timer::after(Duration delay) {
    return afterFunc(delay, [] {});
}

bool Timer::stop() const {
    return id_ != 0 && detail::TimerService::instance().cancel(id_);
}

Ticker::Ticker(Duration period)
    : start_(std::chrono::steady_clock::now()),
      period_(std::max(period.chrono(), std::chrono::nanoseconds(1))) {}

bool Ticker::take(SteadyTime now, std::optional<SteadyTime>& next) const {
    next.reset();
    if (stopped_) return false;
    const int64_t due = (now - start_) / period_;
    if (due > taken_) {
        // Ticks that fell due meanwhile are one tick: no catch-up.
        taken_ = due;
        return true;
    }
    // The next grid point, unless it lies beyond the clock's range: then never.
    const auto left = SteadyTime::max() - start_;
    if (period_.count() > 0 && left / period_ > taken_) {
        next = start_ + (taken_ + 1) * period_;
    }
    return false;
}

Ticker::Status Ticker::tryReceive(Time& out) const {
    std::optional<SteadyTime> next;
    std::lock_guard lock(mutex_);
    if (!take(std::chrono::steady_clock::now(), next)) return Status::Empty;
    out = Clock::now();
    return Status::Ok;
}

Ticker::Status Ticker::receiveOrDone(Time& out, const Signal* done) const {
    detail::Waiter waiter;
    if (done) done->attach(&waiter);
    Status s = Status::Done;
    for (;;) {
        std::optional<SteadyTime> next;
        {
            std::lock_guard lock(mutex_);
            if (take(std::chrono::steady_clock::now(), next)) {
                out = Clock::now();
                s = Status::Ok;
                break;
            }
        }
        if (done && done->isClosed()) break;
        // Far ticks are waited for in steps: some platforms turn the deadline into a
        // system-clock time, which one near the end of time would overflow.
        const auto now = std::chrono::steady_clock::now();
        constexpr auto kLongestWait = std::chrono::hours(24);
        waiter.sleep(next && *next - now < kLongestWait ? *next : now + kLongestWait);
    }
    if (done) done->detach(&waiter);
    return s;
}

void Ticker::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

}  // namespace base
