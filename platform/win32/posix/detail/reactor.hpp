// The process's one epoll thread: readiness of every pipe socket is handled here.
#pragma once

#include <cstdint>
#include <memory>

namespace win32::posix::detail {

class Reactive {
  public:
    virtual ~Reactive() = default;
    // Runs on the reactor thread with the epoll event mask.
    virtual void onEvents(std::uint32_t events) = 0;
};

// Registers the descriptor with the given epoll events; the object is held weakly, so a late
// event after removal finds nothing. Returns the registration id, 0 when refused.
std::uint64_t reactorAdd(int fd, std::uint32_t events, std::weak_ptr<Reactive> target);
// Changes the events of a registration: arms or disarms it.
void reactorModify(int fd, std::uint64_t id, std::uint32_t events);
void reactorRemove(int fd, std::uint64_t id);

}  // namespace win32::posix::detail
