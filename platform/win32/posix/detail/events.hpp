// Event objects (CreateEventW).
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win32/posix/detail/handles.hpp"

namespace win32::posix::detail {

class Event : public Object {
  public:
    Event(bool manualReset, bool signalled) : manual_(manualReset), signalled_(signalled) {}
    void set();
    void reset();
    // True when signalled within the time (INFINITE waits for ever); consumes an auto-reset signal.
    bool wait(DWORD milliseconds);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    const bool manual_;
    bool signalled_;
};

}  // namespace win32::posix::detail
