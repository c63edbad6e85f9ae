#include "platform/win32/posix/detail/drain.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win32/posix/detail/reactor.hpp"

namespace win32::posix::detail {
namespace {

// A peer that never stops sending costs at most this much reading, and keeps the socket open
// at most this long.
constexpr std::size_t kDrainBytes = 64u << 20;
constexpr int kDrainSeconds = 10;

class Drain : public Reactive {
  public:
    Drain(int fd, int timer, bool message) : fd_(fd), timer_(timer), message_(message) {}

    // Registers both descriptors; any event then runs a pass. False if the reactor refused.
    bool start(const std::shared_ptr<Drain>& self);
    // Closes at once, whatever is left.
    void abandon();
    void onEvents(std::uint32_t events) override;

  private:
    enum class Pass { More, Done };
    Pass readAll();
    void finishLocked();

    std::mutex mu_;
    int fd_;
    int timer_;
    const bool message_;
    std::uint64_t fdId_ = 0;
    std::uint64_t timerId_ = 0;
    std::size_t drained_ = 0;
    bool done_ = false;
};

// Keeps each drain alive while it waits on the reactor, which holds it only weakly.
struct Drains {
    std::mutex mu;
    std::unordered_map<Drain*, std::shared_ptr<Drain>> live;
};

Drains& drains() {
    static auto* d = new Drains;
    return *d;
}

void forget(Drain* drain) {
    Drains& d = drains();
    std::lock_guard lock(d.mu);
    d.live.erase(drain);
}

bool Drain::start(const std::shared_ptr<Drain>& self) {
    // Held while registering, so an event that comes at once finds the ids set.
    std::lock_guard lock(mu_);
    fdId_ = reactorAdd(fd_, EPOLLIN | EPOLLRDHUP | EPOLLET, self);
    timerId_ = reactorAdd(timer_, EPOLLIN | EPOLLET, self);
    return fdId_ != 0 && timerId_ != 0;
}

void Drain::abandon() {
    std::lock_guard lock(mu_);
    if (!done_) finishLocked();
}

void Drain::onEvents(std::uint32_t) {
    std::lock_guard lock(mu_);
    if (done_) return;
    std::uint64_t expirations = 0;
    const bool expired = read(timer_, &expirations, sizeof(expirations)) > 0;
    if (readAll() == Pass::Done || expired) finishLocked();
}

Drain::Pass Drain::readAll() {
    char scratch[16384];
    while (drained_ < kDrainBytes) {
        char control[CMSG_SPACE(sizeof(struct ucred))];
        iovec iov{scratch, sizeof(scratch)};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = message_ ? control : nullptr;
        m.msg_controllen = message_ ? sizeof(control) : 0;
        const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Pass::More : Pass::Done;
        // End of stream carries no credentials; an empty message does.
        if (n == 0 && (!message_ || (m.msg_controllen == 0 && !(m.msg_flags & MSG_CTRUNC)))) {
            return Pass::Done;
        }
        drained_ += static_cast<std::size_t>(n);
    }
    return Pass::Done;
}

void Drain::finishLocked() {
    done_ = true;
    reactorRemove(fd_, fdId_);
    reactorRemove(timer_, timerId_);
    ::close(fd_);
    ::close(timer_);
    forget(this);  // the reactor's reference keeps this alive until the call returns
}

}  // namespace

void drainAndClose(int fd, bool message) {
    shutdown(fd, SHUT_WR);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec due{};
    due.it_value.tv_sec = kDrainSeconds;
    if (timer < 0 || timerfd_settime(timer, 0, &due, nullptr) != 0) {
        if (timer >= 0) ::close(timer);
        ::close(fd);  // out of descriptors: close at once rather than keep the socket
        return;
    }
    auto drain = std::make_shared<Drain>(fd, timer, message);
    {
        Drains& d = drains();
        std::lock_guard lock(d.mu);
        d.live.emplace(drain.get(), drain);
    }
    if (!drain->start(drain)) drain->abandon();
}

}  // namespace win32::posix::detail
