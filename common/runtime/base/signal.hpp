#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system/sleeping.hpp"

namespace base {

namespace detail {

// One thread waiting on several sources at once: every source it is attached to wakes it.
// Where atomic waits sleep in the kernel, an untimed sleep waits on the flag itself: a wake is
// one store and one futex call, and the woken thread takes no lock. A sleep with a time limit,
// which atomic waits cannot express, and every sleep elsewhere, goes through a mutex and a
// condition variable, and a wake reaches it there.
struct Waiter {
    std::atomic<uint32_t> woken{0};
    std::atomic<bool> onCondition{false};
    std::mutex mutex;
    std::condition_variable cv;

    void wake() {
        woken.store(1, std::memory_order_seq_cst);
        if (sys::kAtomicWaitSleepsInTheKernel && !onCondition.load(std::memory_order_seq_cst)) {
            woken.notify_one();
            return;
        }
        { std::lock_guard lock(mutex); }
        cv.notify_one();
    }
    // Sleeps until woken since the last call (or until `until` passes); consumes the wake-up.
    template <class Until>
    void sleep(const Until& until) {
        constexpr bool untimed = std::is_same_v<Until, std::nullptr_t>;
        if constexpr (untimed && sys::kAtomicWaitSleepsInTheKernel) {
            while (woken.exchange(0, std::memory_order_acquire) == 0) {
                woken.wait(0, std::memory_order_acquire);
            }
        } else {
            onCondition.store(true, std::memory_order_seq_cst);
            {
                std::unique_lock lock(mutex);
                const auto isWoken = [&] { return woken.load(std::memory_order_seq_cst) != 0; };
                if constexpr (untimed) {
                    cv.wait(lock, isWoken);
                } else {
                    cv.wait_until(lock, until, isWoken);
                }
                woken.store(0, std::memory_order_relaxed);
            }
            onCondition.store(false, std::memory_order_relaxed);
        }
    }
};

// Waiters attached to a source; guarded by the source's own mutex.
class WaitList {
  public:
    void add(Waiter* w) { waiters_.push_back(w); }
    void remove(Waiter* w) { std::erase(waiters_, w); }
    void wakeAll() const {
        for (Waiter* w : waiters_) w->wake();
    }
    size_t size() const { return waiters_.size(); }

  private:
    std::vector<Waiter*> waiters_;
};

}  // namespace detail

// A signal that is only ever closed: closing wakes every thread waiting on it, and it stays
// closed. Copies share the one state.
class Signal {
  public:
    Signal() : state_(std::make_shared<State>()) {}

    // Closes the signal; true when this call closed it.
    bool close() const {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->closed = true;
        state_->cv.notify_all();
        state_->waiters.wakeAll();
        return true;
    }
    bool isClosed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }
    void wait() const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->closed; });
    }
    // True when the signal was closed before the time-out.
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(state_->mutex);
        // A time-out beyond a century is waited for as none: now + timeout would overflow the
        // clock and expire at once.
        if (timeout > std::chrono::hours(24 * 365 * 100)) {
            state_->cv.wait(lock, [&] { return state_->closed; });
            return true;
        }
        return state_->cv.wait_for(lock, timeout, [&] { return state_->closed; });
    }
    friend bool operator==(const Signal& a, const Signal& b) { return a.state_ == b.state_; }

    // For multi-source waits.
    bool attach(detail::Waiter* w) const {
        std::lock_guard lock(state_->mutex);
        state_->waiters.add(w);
        return state_->closed;
    }
    void detach(detail::Waiter* w) const {
        std::lock_guard lock(state_->mutex);
        state_->waiters.remove(w);
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool closed = false;
        detail::WaitList waiters;
    };
    std::shared_ptr<State> state_;
};

// Waits until one of the signals is closed and returns its index; when several are closed,
// any of them may be reported.
inline size_t waitAny(std::initializer_list<Signal> signals) {
    detail::Waiter waiter;
    for (const Signal& s : signals) s.attach(&waiter);
    size_t found = 0;
    for (;;) {
        size_t i = 0;
        bool ready = false;
        for (const Signal& s : signals) {
            if (s.isClosed()) {
                found = i;
                ready = true;
                break;
            }
            ++i;
        }
        if (ready) break;
        waiter.sleep(nullptr);
    }
    for (const Signal& s : signals) s.detach(&waiter);
    return found;
}

}  // namespace base
