#include "common/namedpipes/iocp/deadline.hpp"

#include "common/namedpipes/iocp/completion.hpp"

namespace namedpipes::iocp {

deadlineHandler::~deadlineHandler() {
    std::lock_guard lock(setLock_);
    if (timer_) timer_->stop();
}

base::Signal deadlineHandler::channel() {
    std::unique_lock lock(channelLock_);
    return channel_;
}

void deadlineHandler::expire() {
    timedout_.setTrue();
    {
        std::shared_lock lock(channelLock_);
        channel_.close();
    }
    // A thread waiting on the signal wakes by it; one taking packets off the port needs this.
    wakeCompletionTurn();
}

base::Error deadlineHandler::set(base::Time t) {
    std::lock_guard lock(setLock_);
    if (timer_) {
        if (!timer_->stop()) {
            // Fired or firing: let its expiry finish closing the signal before re-arming.
            base::Signal current;
            {
                std::shared_lock read(channelLock_);
                current = channel_;
            }
            current.wait();
        }
        timer_.reset();
    }
    timedout_.setFalse();
    {
        std::unique_lock write(channelLock_);
        if (channel_.isClosed()) channel_ = base::Signal();
    }
    if (t == base::Time{}) return {};
    const base::Time now = base::Clock::now();
    if (t > now) {
        timer_ = base::Timer::afterFunc(base::Duration(t - now), [this] { expire(); });
    } else {
        expire();
    }
    return {};
}

}  // namespace namedpipes::iocp
