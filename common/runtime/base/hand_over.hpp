// An unbuffered hand-over between threads: a send completes only when a receiver has taken
// the value, so each hand-over is a meeting of both threads. Copies share the one slot, which
// lets a sender keep the slot alive after the receiver (and whatever record held the
// hand-over) has moved on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/runtime/base/signal.hpp"

namespace base {

template <class T>
class HandOver {
  public:
    HandOver() : state_(std::make_shared<State>()) {}

    // Offers the value and blocks until a receiver takes it: true. When `done` closes before
    // that, the offer is withdrawn: false.
    bool sendOrDone(T value, const Signal* done) const {
        State& s = *state_;
        detail::Waiter waiter;
        Attachment attachment(s, &waiter, done);
        std::unique_lock lock(s.mutex);
        // One offer at a time: later senders queue behind it.
        while (s.offered) {
            if (done && done->isClosed()) return false;
            lock.unlock();
            waiter.sleep(nullptr);
            lock.lock();
        }
        const uint64_t id = ++s.lastOffer;
        s.offered = std::move(value);
        s.waiters.wakeAll();
        while (s.lastTaken < id) {
            if (done && done->isClosed()) {
                s.offered.reset();
                s.waiters.wakeAll();
                return false;
            }
            lock.unlock();
            waiter.sleep(nullptr);
            lock.lock();
        }
        return true;
    }
    void send(T value) const { sendOrDone(std::move(value), nullptr); }
    // Leaves the value on offer and returns at once, without waiting for a receiver. Only for
    // a hand-over that carries a single value in its life, such as an operation's result.
    void post(T value) const {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        ++s.lastOffer;
        s.offered = std::move(value);
        s.waiters.wakeAll();
    }

    // Takes a value on offer, without blocking.
    bool tryReceive(T& out) const {
        std::lock_guard lock(state_->mutex);
        return takeLocked(out);
    }
    T receive() const {
        T out{};
        receiveOrDone(out, nullptr);
        return out;
    }
    // Blocks until a value is on offer (true) or `done` is closed (false). When both are
    // ready the value is taken.
    bool receiveOrDone(T& out, const Signal* done) const {
        if (tryReceive(out)) return true;
        detail::Waiter waiter;
        Attachment attachment(*state_, &waiter, done);
        for (;;) {
            if (tryReceive(out)) return true;
            if (done && done->isClosed()) return false;
            waiter.sleep(nullptr);
        }
    }

  private:
    struct State {
        std::mutex mutex;
        std::optional<T> offered;
        uint64_t lastOffer = 0;
        uint64_t lastTaken = 0;
        detail::WaitList waiters;
    };

    // Keeps a waiter attached to the slot (and to `done`) for the life of one wait.
    class Attachment {
      public:
        Attachment(State& s, detail::Waiter* w, const Signal* done) : s_(s), w_(w), done_(done) {
            {
                std::lock_guard lock(s_.mutex);
                s_.waiters.add(w_);
            }
            if (done_) done_->attach(w_);
        }
        ~Attachment() {
            if (done_) done_->detach(w_);
            std::lock_guard lock(s_.mutex);
            s_.waiters.remove(w_);
        }

      private:
        State& s_;
        detail::Waiter* w_;
        const Signal* done_;
    };

    bool takeLocked(T& out) const {
        State& s = *state_;
        if (!s.offered) return false;
        out = std::move(*s.offered);
        s.offered.reset();
        s.lastTaken = s.lastOffer;
        s.waiters.wakeAll();
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace base
