// The process's readiness handling: every pipe socket's events are handled here, one batch at a
// time, by the reactor's own thread or by a thread that waits on a completion port meanwhile.
#pragma once

#include <cstdint>
#include <memory>

namespace win32::posix::detail {

class Reactive {
  public:
    virtual ~Reactive() = default;
    // Runs with the epoll event mask on whichever thread serves the reactor; never on two
    // threads at once.
    virtual void onEvents(std::uint32_t events) = 0;
};

// Registers the descriptor with the given epoll events; the object is held weakly, so a late
// event after removal finds nothing. Returns the registration id, 0 with errno set when refused
// (the reactor could not be made, or the kernel lacks memory for the registration).
std::uint64_t reactorAdd(int fd, std::uint32_t events, std::weak_ptr<Reactive> target);
// Changes the events of a registration: arms or disarms it.
void reactorModify(int fd, std::uint64_t id, std::uint32_t events);
// Hands a registration to another object and sets its events: one call instead of a removal
// and a new registration.
void reactorRetarget(int fd, std::uint64_t id, std::uint32_t events,
                     std::weak_ptr<Reactive> target);
void reactorRemove(int fd, std::uint64_t id);

// A thread that would otherwise sleep until a completion comes (a completion port's waiter)
// takes the reactor's place while it waits: a socket that becomes ready then wakes that thread
// alone, which handles it and finds the completion already there, instead of waking the
// reactor's thread that would wake it in turn. Only one thread serves at a time.
class ReactorTurn {
  public:
    // Takes the turn if no other waiter holds it; test with `held`.
    ReactorTurn();
    // Gives the turn back: the reactor's own thread serves again.
    ~ReactorTurn();
    ReactorTurn(const ReactorTurn&) = delete;
    ReactorTurn& operator=(const ReactorTurn&) = delete;

    bool held() const { return held_; }
    // Waits up to `milliseconds` (-1: no limit) for events or a `reactorWakeServer`, and handles
    // the events that came.
    void serve(int milliseconds);

  private:
    bool held_ = false;
};

// Ends the current `serve` wait early (a completion posted from another thread).
void reactorWakeServer();

}  // namespace win32::posix::detail
