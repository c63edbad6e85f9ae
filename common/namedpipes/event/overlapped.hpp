// The overlapped record of one operation of the event back-end, and the waits on it.
#pragma once

#include <optional>
#include <string>

#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"
#include "platform/base/error.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::event {

// A zeroed record with a manual-reset event, created signalled; the event is released with
// the record, when the operation's call returns.
class EventOverlapped {
  public:
    EventOverlapped() = default;
    ~EventOverlapped();
    EventOverlapped(const EventOverlapped&) = delete;
    EventOverlapped& operator=(const EventOverlapped&) = delete;

    // newOverlapped: creates the event.
    base::Error init();
    OVERLAPPED* get() { return &o_; }

  private:
    OVERLAPPED o_{};
};

// Waits on the operation's event, then collects its count and error.
base::IoResult waitForCompletion(HANDLE handle, OVERLAPPED* o);

// Finishes an operation whose issuing call returned (bytes, err): waits for a pending one,
// bounded by the deadline when that lies in the future. The other end's close becomes end of
// stream.
base::IoResult completeRequest(HANDLE handle, const std::string& path, DWORD bytes, base::Error err,
                               std::optional<base::Time> deadline, OVERLAPPED* o);

// Cancels the operation with "CancelIoEx" when the system has it, else every operation this
// thread issued on the handle.
base::Error cancelIoEx(HANDLE handle, OVERLAPPED* o);

}  // namespace namedpipes::event
