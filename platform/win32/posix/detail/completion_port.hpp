// Completion ports and the association of a file handle with one.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/posix/detail/handles.hpp"

namespace win32::posix::detail {

struct Packet {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    DWORD error = 0;
};

class CompletionPort : public Object {
  public:
    void post(const Packet& packet);
    // Waits for the next packet; false on time-out, or with `closed` set when the port was closed.
    bool get(DWORD milliseconds, Packet& packet, bool& closed);
    void close() override;

  private:
    // Wakes whoever takes the packet just queued.
    void wakeLocked();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Packet> packets_;
    bool closed_ = false;
    // A waiter of this port serves the reactor (ReactorTurn): it finds each packet when it
    // looks, and is woken from its reactor wait only while `serverWaiting_`.
    bool serving_ = false;
    bool serverWaiting_ = false;
    std::thread::id server_;
};

// Where the completions of one file handle go: its port, key and notification modes.
class CompletionTarget {
  public:
    bool associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key);
    void setModes(UCHAR modes);
    // Port and key for a completion, or no port; `immediate` success honours the skip mode.
    std::shared_ptr<CompletionPort> portFor(bool immediateSuccess, ULONG_PTR& key);

  private:
    std::mutex mu_;
    std::shared_ptr<CompletionPort> port_;
    ULONG_PTR key_ = 0;
    UCHAR modes_ = 0;
};

}  // namespace win32::posix::detail
