#include "platform/win32/posix/detail/drain.hpp"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/posix/detail/reactor.hpp"
#include "platform/win32/posix/testing.hpp"

namespace win32::posix::detail {
namespace {

// A peer that never stops sending costs at most this much reading, and keeps the socket open
// at most this long.
constexpr std::size_t kDrainBytes = 64u << 20;
constexpr std::int64_t kDrainNanoseconds = 10'000'000'000;
constexpr std::uint32_t kDrainEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

std::int64_t monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

class Drain;

struct Waiting {
    std::shared_ptr<Drain> drain;
    std::int64_t deadline;
};

// Every waiting drain, oldest first; all have the same time limit, so the oldest is also the
// first due, and one timer set to its deadline serves them all. The list keeps each drain
// alive while the reactor holds it only weakly.
class Drains : public Reactive {
  public:
    // Creates the timer on first use; false when the process is out of descriptors.
    bool ready(const std::shared_ptr<Drains>& self);
    // Adds a drain; the oldest ones beyond the budget are given up at once.
    void add(const std::shared_ptr<Drain>& drain);
    // Leaves a listed drain unregistered until the next pipe call looks at it again.
    void park(const std::shared_ptr<Drain>& drain);
    // Reads each parked drain once: closes those whose peer has closed, registers the others.
    void retryParked();
    void forget(Drain* drain);
    // Gives up the oldest half of the drains (at least one); false when there were none.
    bool shed();
    // The timer: abandons every drain that is due.
    void onEvents(std::uint32_t events) override;
    bool settle(std::chrono::milliseconds limit);

  private:
    // Sets the timer to the oldest drain's deadline, or stops it when none is left.
    void setTimerLocked();

    std::mutex mu_;
    std::condition_variable emptied_;
    std::list<Waiting> live_;
    std::vector<std::shared_ptr<Drain>> parked_;
    std::atomic<bool> anyParked_{false};
    int timer_ = -1;
    std::uint64_t timerId_ = 0;
    std::int64_t timerDue_ = 0;  // 0: stopped
    std::size_t budget_ = 0;     // 0: not read yet
};

std::shared_ptr<Drains>& drains() {
    static auto* d = new std::shared_ptr<Drains>(std::make_shared<Drains>());
    return *d;
}

class Drain : public Reactive {
  public:
    Drain(int fd, bool message) : fd_(fd), message_(message) {}

    enum class Pass { More, Done };
    // Reads what is there without waiting; `once`: one read at most.
    Pass readAll(bool once = false);
    // Registers the socket, taking its registration `id` when it has one. False if refused.
    bool start(const std::shared_ptr<Drain>& self, std::uint64_t id);
    // Parked: keeps the registration `id` as it is, to be taken by `retry`.
    void park(std::uint64_t id);
    // One read; finished when the peer has closed, registered otherwise.
    void retry(const std::shared_ptr<Drain>& self);
    // Closes at once, whatever is left.
    void abandon();
    std::size_t drained() const { return drained_; }
    void onEvents(std::uint32_t events) override;

  private:
    bool startLocked(const std::shared_ptr<Drain>& self, std::uint64_t id);
    void finishLocked();

    friend class Drains;
    std::mutex mu_;
    int fd_;
    const bool message_;
    std::uint64_t id_ = 0;
    std::size_t drained_ = 0;
    bool done_ = false;
    // Where the drain waits in the list, while `listed_` (both guarded by the list's lock).
    std::list<Waiting>::iterator where_;
    bool listed_ = false;
};

bool Drains::ready(const std::shared_ptr<Drains>& self) {
    std::lock_guard lock(mu_);
    if (timerId_ != 0) return true;
    if (timer_ < 0) timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) return false;
    // Edge-triggered: each expiry is an edge, and setting the timer again clears the count, so
    // it is never read.
    timerId_ = reactorAdd(timer_, EPOLLIN | EPOLLET, self);
    return timerId_ != 0;
}

// Drains may hold at most this share of the descriptors the process may open: a crowd of
// peers that never close must not leave it none for new connections.
std::size_t drainBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur) / 2);
}

void Drains::add(const std::shared_ptr<Drain>& drain) {
    std::vector<std::shared_ptr<Drain>> over;
    {
        std::lock_guard lock(mu_);
        drain->where_ =
            live_.insert(live_.end(), Waiting{drain, monotonicNow() + kDrainNanoseconds});
        drain->listed_ = true;
        // The limit is read again only once the drains come near the budget last read: a
        // process with few drains never asks, and one whose limit was lowered meanwhile sheds
        // drains when an accept runs short of descriptors (drainsGiveWay).
        if (budget_ == 0 || live_.size() > budget_ / 2) budget_ = drainBudget();
        while (live_.size() > budget_) {
            live_.front().drain->listed_ = false;
            over.push_back(std::move(live_.front().drain));
            live_.pop_front();
        }
        setTimerLocked();
    }
    for (const auto& old : over) old->abandon();
}

void Drains::park(const std::shared_ptr<Drain>& drain) {
    std::lock_guard lock(mu_);
    parked_.push_back(drain);
    anyParked_.store(true, std::memory_order_release);
}

void Drains::retryParked() {
    if (!anyParked_.load(std::memory_order_acquire)) return;
    std::vector<std::shared_ptr<Drain>> parked;
    {
        std::lock_guard lock(mu_);
        parked.swap(parked_);
        anyParked_.store(false, std::memory_order_relaxed);
    }
    for (const auto& drain : parked) drain->retry(drain);
}

bool Drains::shed() {
    std::vector<std::shared_ptr<Drain>> oldest;
    {
        std::lock_guard lock(mu_);
        for (std::size_t n = std::max<std::size_t>(1, live_.size() / 2); n > 0 && !live_.empty();
             --n) {
            live_.front().drain->listed_ = false;
            oldest.push_back(std::move(live_.front().drain));
            live_.pop_front();
        }
        setTimerLocked();
    }
    for (const auto& drain : oldest) drain->abandon();
    return !oldest.empty();
}

void Drains::forget(Drain* drain) {
    std::lock_guard lock(mu_);
    if (!drain->listed_) return;
    drain->listed_ = false;
    live_.erase(drain->where_);
    // A timer still set for a drain that has gone just wakes once; an empty list stops it.
    if (live_.empty()) setTimerLocked();
}

void Drains::onEvents(std::uint32_t) {
    std::vector<std::shared_ptr<Drain>> due;
    {
        std::lock_guard lock(mu_);
        const std::int64_t now = monotonicNow();
        while (!live_.empty() && live_.front().deadline <= now) {
            live_.front().drain->listed_ = false;
            due.push_back(std::move(live_.front().drain));
            live_.pop_front();
        }
        setTimerLocked();
    }
    for (const auto& drain : due) drain->abandon();
}

bool Drains::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return emptied_.wait_for(lock, limit, [&] { return live_.empty(); });
}

void Drains::setTimerLocked() {
    if (live_.empty()) emptied_.notify_all();
    const std::int64_t want = live_.empty() ? 0 : live_.front().deadline;
    if (want == timerDue_) return;
    itimerspec due{};
    due.it_value.tv_sec = want / 1'000'000'000;
    due.it_value.tv_nsec = want % 1'000'000'000;
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &due, nullptr);
    timerDue_ = want;
}

bool Drain::start(const std::shared_ptr<Drain>& self, std::uint64_t id) {
    // Held while registering, so an event that comes at once finds the id set.
    std::lock_guard lock(mu_);
    return startLocked(self, id);
}

void Drain::park(std::uint64_t id) {
    std::lock_guard lock(mu_);
    id_ = id;
}

void Drain::retry(const std::shared_ptr<Drain>& self) {
    std::lock_guard lock(mu_);
    if (done_) return;  // given up meanwhile
    if (readAll(true) == Pass::Done || !startLocked(self, id_)) finishLocked();
}

bool Drain::startLocked(const std::shared_ptr<Drain>& self, std::uint64_t id) {
    if (id != 0) {
        reactorRetarget(fd_, id, kDrainEvents, self);
        id_ = id;
    } else {
        id_ = reactorAdd(fd_, kDrainEvents, self);
    }
    return id_ != 0;
}

void Drain::abandon() {
    std::lock_guard lock(mu_);
    if (!done_) finishLocked();
}

void Drain::onEvents(std::uint32_t) {
    std::lock_guard lock(mu_);
    if (done_) return;
    if (readAll() == Pass::Done) finishLocked();
}

Drain::Pass Drain::readAll(bool once) {
    char scratch[16384];
    for (bool first = true; drained_ < kDrainBytes && (first || !once); first = false) {
        char control[CMSG_SPACE(sizeof(struct ucred))];
        iovec iov{scratch, sizeof(scratch)};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = message_ ? control : nullptr;
        m.msg_controllen = message_ ? sizeof(control) : 0;
        ssize_t n;
        do {
            n = recvmsg(fd_, &m, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Pass::More : Pass::Done;
        // End of stream carries no credentials; an empty message does.
        if (n == 0 && (!message_ || (m.msg_controllen == 0 && !(m.msg_flags & MSG_CTRUNC)))) {
            return Pass::Done;
        }
        drained_ += static_cast<std::size_t>(n);
    }
    return drained_ < kDrainBytes ? Pass::More : Pass::Done;
}

void Drain::finishLocked() {
    done_ = true;
    reactorRemove(fd_, id_);
    ::close(fd_);
    drains()->forget(this);  // the reactor's reference keeps this alive until the call returns
}

}  // namespace

bool drainsGiveWay() {
    return drains()->shed();
}

void drainAndClose(int fd, bool message, std::uint64_t reactorId) {
    shutdown(fd, SHUT_WR);
    auto drain = std::make_shared<Drain>(fd, message);
    const std::shared_ptr<Drains>& all = drains();
    // A peer that has closed already needs no waiting: no registration, no timer. One read
    // only: what a peer still sends is read on the reactor's side, not by the closing thread.
    if (drain->readAll(true) == Drain::Pass::Done || !all->ready(all)) {
        reactorRemove(fd, reactorId);
        ::close(fd);  // done, or out of descriptors: close at once rather than keep the socket
        return;
    }
    // A peer that has sent nothing more is most often about to read the answer and close: the
    // next pipe call reads once more, and registers the socket only if the peer is still there.
    // One that still sends is drained from the reactor at once, so that it is not held up.
    if (drain->drained() == 0) {
        drain->park(reactorId);  // before it is listed, so that a drain given up removes it
        all->add(drain);
        all->park(drain);
        return;
    }
    all->add(drain);
    if (!drain->start(drain, reactorId)) drain->abandon();
}

void retryParkedDrains() {
    drains()->retryParked();
}

}  // namespace win32::posix::detail

namespace win32::posix::testing {

bool drainsSettle(std::chrono::milliseconds limit) {
    return detail::drains()->settle(limit);
}

}  // namespace win32::posix::testing
