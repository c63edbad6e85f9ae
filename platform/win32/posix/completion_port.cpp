/*
 * Queues completion packets for ports and lets the threads that wait on a port drive the reactor
 * while they wait. A pipe's CompletionTarget records its port and key; portFor hands them to
 * whoever finishes an operation, post queues the packet, and get gives it to one waiter. One
 * waiter may hold the reactor turn and serve events, while others sleep on the condition variable.
 * The port's mutex guards the queue and the flags that tell post which of the two kinds of waiter
 * to wake.
 */
#include "platform/win32/posix/detail/completion_port.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/pipe.hpp"
#include "platform/win32/posix/detail/reactor.hpp"

namespace win32::posix::detail {

// A packet posted after close is dropped without an error, so PostQueuedCompletionStatus can still
// return TRUE if the port closes under it.
void CompletionPort::post(const Packet& packet) {
    std::unique_lock lock(mu_);
    if (closed_) return;
    packets_.push_back(packet);
    wakeLocked();
}

// False with closed unset means the time ran out. The queue is checked before the clock, so a wait
// of 0 ms still takes a packet that is already there.
bool CompletionPort::get(DWORD milliseconds, Packet& packet, bool& closed) {
    using Clock = std::chrono::steady_clock;
    // Meaningless for INFINITE, which never reads it: wait then stays -1.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Declared before the lock, so it is destroyed after it and the turn ends with the mutex
    // already released.
    std::optional<ReactorTurn> turn;
    std::unique_lock lock(mu_);
    bool got = false;
    closed = false;
    for (;;) {
        if (closed_ || !packets_.empty()) {
            closed = closed_;
            got = !closed_;
            break;
        }
        int wait = -1;
        if (milliseconds != INFINITE) {
            // Rounded up: 0.4 ms left gives 1, so the loop gives up only once the deadline has
            // passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            // A DWORD can exceed an int: 3,000,000,000 ms is served as 2,147,483,647 first, and
            // the next round computes the rest.
            wait = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        // One waiter at a time serves the reactor; the others sleep until a packet is left.
        if (!turn && !serving_) {
            turn.emplace();
            // The turn was not granted, so this thread sleeps like the others and tries again
            // after its next wake-up.
            if (!turn->held()) turn.reset();
        }
        if (turn) {
            serving_ = serverWaiting_ = true;
            server_ = std::this_thread::get_id();
            // Events handled inside serve may post to this port, which takes the same mutex.
            lock.unlock();
            turn->serve(wait);
            lock.lock();
            serverWaiting_ = false;
        } else if (wait < 0) {
            cv_.wait(lock);
        } else {
            cv_.wait_until(lock, deadline);
        }
    }
    if (got) {
        packet = packets_.front();
        packets_.pop_front();
    }
    // Cleared under the lock and before the notify, so the woken thread can take over serving.
    if (turn) serving_ = false;
    // A burst wakes one sleeper, whose wake-up is passed on while packets remain, so every
    // waiting thread gets one; the server also hands on its wake-up when the port closes.
    if (!packets_.empty() || (turn && closed_)) cv_.notify_one();
    lock.unlock();
    return got;
}

// Packets still queued are discarded, and waiters report the closure instead. The notify reaches
// only sleepers; a waiter inside the reactor needs its own wake-up.
void CompletionPort::close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    packets_.clear();
    cv_.notify_all();
    if (serverWaiting_) reactorWakeServer();
}

// Call with mu_ held, after changing the queue.
void CompletionPort::wakeLocked() {
    if (serverWaiting_) {
        // The server's own events post while it handles them; it looks at the queue next.
        if (std::this_thread::get_id() != server_) reactorWakeServer();
    } else if (!serving_) {
        cv_.notify_one();
    }
    // Otherwise the serving waiter is handling events and looks at the queue next.
}

// A target takes one port for good; a second call fails even for the same port.
bool CompletionTarget::associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
    std::lock_guard lock(mu_);
    if (port_) return false;
    port_ = std::move(port);
    key_ = key;
    return true;
}

void CompletionTarget::setModes(UCHAR modes) {
    std::lock_guard lock(mu_);
    modes_ = modes;
}

// Null means no packet is to be posted: either no port is associated, or the operation succeeded
// at once and the modes skip that case, which leaves key untouched. The returned reference keeps
// the port alive after the lock is gone.
std::shared_ptr<CompletionPort> CompletionTarget::portFor(bool immediateSuccess, ULONG_PTR& key) {
    std::lock_guard lock(mu_);
    if (immediateSuccess && (modes_ & FILE_SKIP_COMPLETION_PORT_ON_SUCCESS)) return nullptr;
    key = key_;
    return port_;
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                     ULONG_PTR CompletionKey, DWORD NumberOfConcurrentThreads) {
    std::shared_ptr<CompletionPort> port;
    HANDLE portHandle = ExistingCompletionPort;
    if (ExistingCompletionPort != nullptr) {
        port = findHandleAs<CompletionPort>(ExistingCompletionPort);
        if (!port) return failHandle(ERROR_INVALID_PARAMETER, nullptr);
    }
    if (FileHandle == INVALID_HANDLE_VALUE) {
        if (port) return failHandle(ERROR_INVALID_PARAMETER, nullptr);
        return insertHandle(std::make_shared<CompletionPort>());
    }
    auto pipe = findHandleAs<PipeHandle>(FileHandle);
    if (!pipe) return failHandle(ERROR_INVALID_HANDLE, nullptr);
    if (!port) {
        port = std::make_shared<CompletionPort>();
        portHandle = insertHandle(port);
    }
    if (!pipe->target->associate(port, CompletionKey)) {
        // Only a port made by this call is closed; one passed in stays the caller's.
        if (ExistingCompletionPort == nullptr) CloseHandle(portHandle);
        return failHandle(ERROR_INVALID_PARAMETER, nullptr);
    }
    return portHandle;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                      PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                      DWORD dwMilliseconds) {
    retryParkedDrains();
    // The parameter hides the type of the same name, hence the word class.
    auto port = findHandleAs<class CompletionPort>(CompletionPort);
    if (!port) {
        if (lpOverlapped) *lpOverlapped = nullptr;
        return failWith(ERROR_INVALID_HANDLE);
    }
    Packet packet;
    bool closed = false;
    if (!port->get(dwMilliseconds, packet, closed)) {
        if (lpOverlapped) *lpOverlapped = nullptr;
        return failWith(closed ? ERROR_ABANDONED_WAIT_0 : WAIT_TIMEOUT);
    }
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = packet.bytes;
    if (lpCompletionKey) *lpCompletionKey = packet.key;
    if (lpOverlapped) *lpOverlapped = packet.overlapped;
    // Checked after the outputs are filled, so the caller learns which operation failed.
    if (packet.error != 0) return failWith(packet.error);
    return TRUE;
}

BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                       ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped) {
    auto port = findHandleAs<class CompletionPort>(CompletionPort);
    if (!port) return failWith(ERROR_INVALID_HANDLE);
    port->post(Packet{dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, 0});
    return TRUE;
}

BOOL WINAPI SetFileCompletionNotificationModes(HANDLE FileHandle, UCHAR Flags) {
    auto pipe = findHandleAs<PipeHandle>(FileHandle);
    if (!pipe) return failWith(ERROR_INVALID_HANDLE);
    if (Flags & ~(FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    pipe->target->setModes(Flags);
    return TRUE;
}

}  // extern "C"
