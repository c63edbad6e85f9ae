#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/runtime/base/signal.hpp"

namespace base {

// A bounded, closable first-in first-out channel. Copies share the one queue. Values sent
// before close are still received after it; a receive on a closed, empty channel returns
// at once with nothing.
template <class T>
class Channel {
  public:
    enum class Status { Ok, Full, Empty, Closed, Done };

    explicit Channel(size_t capacity) : state_(std::make_shared<State>(capacity ? capacity : 1)) {}

    // Blocks while the channel is full; Closed when it is (or becomes) closed.
    Status send(T value) const { return sendOrDone(std::move(value), nullptr); }
    // Blocks while the channel is full, giving way to `done`.
    Status sendOrDone(T value, const Signal* done) const;
    // Never blocks: Full when there is no room.
    Status trySend(T value) const;

    // Blocks until a value arrives; nothing when the channel is closed and drained.
    std::optional<T> receive() const {
        T out;
        return receiveOrDone(out, nullptr) == Status::Ok ? std::optional<T>(std::move(out))
                                                         : std::nullopt;
    }
    // Blocks until a value arrives (Ok), the channel is closed and drained (Closed) or `done`
    // is closed (Done). When a value and `done` are both ready, either may be taken.
    Status receiveOrDone(T& out, const Signal* done) const;
    Status tryReceive(T& out) const;

    // Closes the channel; true when this call closed it.
    bool close() const {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->closed = true;
        state_->waiters.wakeAll();
        return true;
    }
    size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }
    size_t capacity() const { return state_->capacity; }
    // Threads in a send or receive that found no room or no value and wait on the channel:
    // tells a test that the other side is blocked, not merely not done yet.
    size_t waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiters.size();
    }

  private:
    struct State {
        explicit State(size_t c) : capacity(c) {}
        std::mutex mutex;
        std::deque<T> queue;
        size_t capacity;
        bool closed = false;
        detail::WaitList waiters;  // both senders and receivers; few of either
    };

    // Runs `attempt` until it reports anything but `retry`, sleeping between tries.
    template <class Attempt>
    Status loop(const Signal* done, Status retry, Attempt attempt) const {
        Status s = attempt();
        if (s != retry) return s;
        detail::Waiter waiter;
        {
            std::lock_guard lock(state_->mutex);
            state_->waiters.add(&waiter);
        }
        if (done) done->attach(&waiter);
        for (;;) {
            s = attempt();
            if (s != retry) break;
            if (done && done->isClosed()) {
                s = Status::Done;
                break;
            }
            waiter.sleep(nullptr);
        }
        if (done) done->detach(&waiter);
        std::lock_guard lock(state_->mutex);
        state_->waiters.remove(&waiter);
        return s;
    }

    std::shared_ptr<State> state_;
};

template <class T>
typename Channel<T>::Status Channel<T>::trySend(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return Status::Closed;
    if (state_->queue.size() >= state_->capacity) return Status::Full;
    state_->queue.push_back(std::move(value));
    state_->waiters.wakeAll();
    return Status::Ok;
}

template <class T>
typename Channel<T>::Status Channel<T>::tryReceive(T& out) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->waiters.wakeAll();
        return Status::Ok;
    }
    return state_->closed ? Status::Closed : Status::Empty;
}

template <class T>
typename Channel<T>::Status Channel<T>::sendOrDone(T value, const Signal* done) const {
    return loop(done, Status::Full, [&] {
        // The value is moved only on success.
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return Status::Closed;
        if (state_->queue.size() >= state_->capacity) return Status::Full;
        state_->queue.push_back(std::move(value));
        state_->waiters.wakeAll();
        return Status::Ok;
    });
}

template <class T>
typename Channel<T>::Status Channel<T>::receiveOrDone(T& out, const Signal* done) const {
    return loop(done, Status::Empty, [&] { return tryReceive(out); });
}

}  // namespace base
