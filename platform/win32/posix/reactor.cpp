#include "platform/win32/posix/detail/reactor.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace win32::posix::detail {
namespace {

// One epoll set and one thread for the whole process; it blocks in epoll_wait with no time-out,
// so an idle process costs nothing. Created on first use and kept until the process ends.
class Reactor {
  public:
    Reactor() {
        epfd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epfd_ < 0) {
            std::perror("win32 emulation: epoll_create1");
            std::abort();
        }
        std::thread([this] { run(); }).detach();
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
            std::lock_guard lock(mu_);
            table_.erase(id);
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

    void remove(int fd, std::uint64_t id) {
        epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        std::lock_guard lock(mu_);
        table_.erase(id);
    }

  private:
    void run() {
        epoll_event events[64];
        for (;;) {
            const int n = epoll_wait(epfd_, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::perror("win32 emulation: epoll_wait");
                std::abort();
            }
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<Reactive> target;
                {
                    std::lock_guard lock(mu_);
                    auto it = table_.find(events[i].data.u64);
                    if (it != table_.end()) target = it->second.lock();
                }
                if (target) target->onEvents(events[i].events);
            }
        }
    }

    int epfd_ = -1;
    std::mutex mu_;
    std::unordered_map<std::uint64_t, std::weak_ptr<Reactive>> table_;
    std::uint64_t next_ = 1;
};

Reactor& reactor() {
    static Reactor* r = new Reactor;  // its thread runs until the process ends
    return *r;
}

}  // namespace

std::uint64_t reactorAdd(int fd, std::uint32_t events, std::weak_ptr<Reactive> target) {
    return reactor().add(fd, events, std::move(target));
}

void reactorModify(int fd, std::uint64_t id, std::uint32_t events) {
    if (id != 0) reactor().modify(fd, id, events);
}

void reactorRemove(int fd, std::uint64_t id) {
    if (id != 0) reactor().remove(fd, id);
}

}  // namespace win32::posix::detail
