#include "platform/win32/posix/detail/reactor.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace win32::posix::detail {
namespace {

// Registration id of the descriptor that ends a serving waiter's wait early.
constexpr std::uint64_t kWakeId = 0;

[[noreturn]] void fatal(const char* what) {
    std::perror(what);
    std::abort();
}

// One epoll set for the whole process and one thread that serves it while no completion-port
// waiter does; every wait blocks with no time-out, so an idle process costs nothing. Created
// on first use and kept until the process ends.
//
// Until a thread first waits on a completion port, the reactor's thread waits on the set
// itself. From then on it waits on an outer set that holds the first one, armed one-shot
// only while no waiter serves: a waiter that takes the turn disarms it and waits on the set
// directly, so readiness wakes that waiter alone, and it arms it again when it leaves, so
// whatever is ready then reaches the reactor's thread.
class Reactor {
  public:
    // The reactor, or nullptr with errno set when the process lacks the descriptors, memory or
    // thread it takes: the pipe operation that needed it fails with that cause.
    static Reactor* create() {
        auto* r = new (std::nothrow) Reactor;
        if (r == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        if (r->open()) return r;
        const int err = errno;
        for (const int fd : {r->epfd_, r->outer_, r->wakeFd_}) {
            if (fd >= 0) ::close(fd);
        }
        delete r;
        errno = err;
        return nullptr;
    }

    std::uint64_t add(int fd, std::uint32_t events, std::weak_ptr<Reactive> target) {
        std::uint64_t id;
        {
            std::lock_guard lock(mu_);
            id = next_++;
            table_.emplace(id, std::move(target));
        }
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            const int err = errno;
            {
                std::lock_guard lock(mu_);
                table_.erase(id);
            }
            errno = err;
            return 0;
        }
        return id;
    }

    void modify(int fd, std::uint64_t id, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
    }

    void retarget(int fd, std::uint64_t id, std::uint32_t events, std::weak_ptr<Reactive> target) {
        {
            std::lock_guard lock(mu_);
            table_[id] = std::move(target);
        }
        modify(fd, id, events);
    }

    void remove(int fd, std::uint64_t id) {
        epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        std::lock_guard lock(mu_);
        table_.erase(id);
    }

    bool take() {
        if (!shared_.load(std::memory_order_acquire)) {
            // The reactor's thread waits on the set itself: ask it once to share the turn.
            if (!shareWanted_.exchange(true)) wake();
            return false;
        }
        std::lock_guard lock(turnMu_);
        if (taken_) return false;
        taken_ = true;
        if (outerArmed_) setOuter(false);
        return true;
    }

    void give() {
        std::lock_guard lock(turnMu_);
        taken_ = false;
        setOuter(true);
    }

    // Waits on the set and handles what came; only the turn's holder calls it.
    void serve(int milliseconds) {
        epoll_event events[64];
        const int n = epoll_wait(epfd_, events, 64, milliseconds);
        if (n < 0 && errno != EINTR) fatal("win32 emulation: epoll_wait");
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kWakeId) continue;
            std::shared_ptr<Reactive> target;
            {
                std::lock_guard lock(mu_);
                auto it = table_.find(events[i].data.u64);
                if (it != table_.end()) target = it->second.lock();
            }
            if (target) target->onEvents(events[i].events);
        }
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof(one));
    }

  private:
    Reactor() = default;

    bool open() {
        epfd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epfd_ < 0) return false;
        outer_ = epoll_create1(EPOLL_CLOEXEC);
        if (outer_ < 0) return false;
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) return false;
        // Edge-triggered and never read: every write is an edge of its own.
        epoll_event wake{};
        wake.events = EPOLLIN | EPOLLET;
        wake.data.u64 = kWakeId;
        epoll_event inner{};  // no events: disarmed until the turn is first shared
        if (epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0 ||
            epoll_ctl(outer_, EPOLL_CTL_ADD, epfd_, &inner) != 0) {
            return false;
        }
        // A thread that cannot be made is a lack of memory, as CreateThread reports it.
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            errno = ENOMEM;
            return false;
        }
        return true;
    }

    void run() {
        while (!shared_.load(std::memory_order_relaxed)) {
            serve(-1);
            if (shareWanted_.load()) {
                std::lock_guard lock(turnMu_);
                shared_.store(true, std::memory_order_release);
                taken_ = false;
                setOuter(true);
            }
        }
        for (;;) {
            epoll_event ev;
            if (epoll_wait(outer_, &ev, 1, -1) <= 0) {
                if (errno != EINTR) fatal("win32 emulation: epoll_wait");
                continue;
            }
            {
                std::lock_guard lock(turnMu_);
                outerArmed_ = false;   // one-shot: spent by this wake
                if (taken_) continue;  // a waiter serves; it arms the outer set when it leaves
                taken_ = true;
            }
            serve(0);
            give();
        }
    }

    void setOuter(bool armed) {
        epoll_event ev{};
        ev.events = armed ? EPOLLIN | EPOLLONESHOT : 0;
        if (epoll_ctl(outer_, EPOLL_CTL_MOD, epfd_, &ev) != 0) fatal("win32 emulation: epoll_ctl");
        outerArmed_ = armed;
    }

    int epfd_ = -1;
    int outer_ = -1;
    int wakeFd_ = -1;
    std::mutex mu_;
    std::unordered_map<std::uint64_t, std::weak_ptr<Reactive>> table_;
    std::uint64_t next_ = 1;

    std::atomic<bool> shareWanted_{false};
    std::atomic<bool> shared_{false};
    std::mutex turnMu_;
    bool taken_ = true;  // the reactor's thread holds it until the turn is first shared
    bool outerArmed_ = false;
};

std::atomic<Reactor*> theReactor{nullptr};
std::mutex creating;

// Made on first use and kept until the process ends, with its thread; a failed attempt is
// tried again by the next use.
Reactor* reactor() {
    if (Reactor* r = theReactor.load(std::memory_order_acquire)) return r;
    std::lock_guard lock(creating);
    Reactor* r = theReactor.load(std::memory_order_relaxed);
    if (r == nullptr) {
        r = Reactor::create();
        theReactor.store(r, std::memory_order_release);
    }
    return r;
}

// The reactor if it exists: only registrations it made can be changed or removed.
Reactor& existing() {
    return *theReactor.load(std::memory_order_acquire);
}

}  // namespace

std::uint64_t reactorAdd(int fd, std::uint32_t events, std::weak_ptr<Reactive> target) {
    Reactor* r = reactor();
    return r ? r->add(fd, events, std::move(target)) : 0;
}

void reactorModify(int fd, std::uint64_t id, std::uint32_t events) {
    if (id != 0) existing().modify(fd, id, events);
}

void reactorRetarget(int fd, std::uint64_t id, std::uint32_t events,
                     std::weak_ptr<Reactive> target) {
    if (id != 0) existing().retarget(fd, id, events, std::move(target));
}

void reactorRemove(int fd, std::uint64_t id) {
    if (id != 0) existing().remove(fd, id);
}

ReactorTurn::ReactorTurn() {
    Reactor* r = reactor();
    held_ = r != nullptr && r->take();
}

ReactorTurn::~ReactorTurn() {
    if (held_) existing().give();
}

void ReactorTurn::serve(int milliseconds) {
    existing().serve(milliseconds);
}

void reactorWakeServer() {
    if (Reactor* r = theReactor.load(std::memory_order_acquire)) r->wake();
}

}  // namespace win32::posix::detail
