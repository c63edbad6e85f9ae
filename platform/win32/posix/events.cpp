/*
 * Implements event objects as a flag guarded by a mutex, with a condition variable to wake
 * waiters. The exported functions turn a handle into a shared Event and call it, so the object
 * outlives the call even if its handle is closed meanwhile.
 */
#include "platform/win32/posix/detail/events.hpp"

#include <chrono>

#include "platform/win32/posix/detail/errors.hpp"

namespace win32::posix::detail {

void Event::set() {
    {
        // Changed under the lock so that a waiter between testing the flag and going to sleep
        // cannot miss it.
        std::lock_guard lock(mu_);
        signalled_ = true;
    }
    if (manual_) {
        cv_.notify_all();
    } else {
        // One waiter will consume the signal, so waking more is pointless.
        cv_.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(mu_);
    signalled_ = false;
}

bool Event::wait(DWORD milliseconds) {
    std::unique_lock lock(mu_);
    // INFINITE is the largest DWORD; as a timeout it would expire after about 49.7 days.
    if (milliseconds == INFINITE) {
        cv_.wait(lock, [&] { return signalled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return signalled_; })) {
        return false;
    }
    // Still under the lock, so one set lets one waiter through an auto-reset event.
    if (!manual_) signalled_ = false;
    return true;
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
    // Named events would be shared between processes; nothing here needs them.
    if (lpName != nullptr) return failHandle(ERROR_NOT_SUPPORTED, nullptr);
    return insertHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto event = findHandleAs<Event>(hEvent);
    if (!event) return failWith(ERROR_INVALID_HANDLE);
    event->set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    auto event = findHandleAs<Event>(hEvent);
    if (!event) return failWith(ERROR_INVALID_HANDLE);
    event->reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto event = findHandleAs<Event>(hHandle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return event->wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // extern "C"
