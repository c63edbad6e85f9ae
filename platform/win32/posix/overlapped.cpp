/*
 * Tracks one asynchronous operation in the caller's OVERLAPPED record, with Internal as the status
 * and InternalHigh as the byte count. An operation begins by marking the record pending, then ends
 * through finishOverlapped, which wakes waiters, sets the event and posts a packet, or through
 * failOverlapped, which only stores the error. Readers load the status with acquire before the
 * byte count, pairing with the release store that publishes both.
 */
#include "platform/win32/posix/detail/overlapped.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/events.hpp"

namespace win32::posix::detail {
namespace {

// Internal holds 0 for success, STATUS_PENDING while running, else this tag plus the Win32 code.
constexpr ULONG_PTR kErrorTag = 0xE0000000u;

// Waiters without an event (synchronous calls, GetOverlappedResult on a record without one).
std::mutex& waitMutex() {
    // Never deleted, so a thread still waiting during static destruction does not touch a
    // destroyed mutex.
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& waitCv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

std::atomic_ref<ULONG_PTR> status(OVERLAPPED* o) {
    return std::atomic_ref<ULONG_PTR>(o->Internal);
}

// The tag keeps error 259 (0x103) apart from STATUS_PENDING, which has the same value: it is
// stored as 0xE0000103, and overlappedError masks it back to 259.
ULONG_PTR encode(DWORD error) {
    return error == 0 ? 0 : (kErrorTag | error);
}

// The low bit of hEvent asks for no packet, as on Windows.
std::shared_ptr<Event> eventOf(HANDLE h) {
    const auto value = reinterpret_cast<std::uintptr_t>(h) & ~std::uintptr_t{1};
    if (value == 0) return nullptr;
    return findHandleAs<Event>(reinterpret_cast<HANDLE>(value));
}

}  // namespace

void beginOverlapped(OVERLAPPED* o) {
    std::atomic_ref<ULONG_PTR>(o->InternalHigh).store(0, std::memory_order_relaxed);
    status(o).store(STATUS_PENDING, std::memory_order_release);
    // A signal left from an earlier operation would otherwise look like this one's completion.
    if (auto event = eventOf(o->hEvent)) event->reset();
}

void finishOverlapped(CompletionTarget& target, OVERLAPPED* o, DWORD error, DWORD bytes,
                      bool immediate) {
    // Everything needed from the record is read before the status store, since its owner may free
    // or reuse it right after.
    const bool noPacket = (reinterpret_cast<std::uintptr_t>(o->hEvent) & 1) != 0;
    std::shared_ptr<Event> event = eventOf(o->hEvent);
    ULONG_PTR key = 0;
    std::shared_ptr<CompletionPort> port =
        noPacket ? nullptr : target.portFor(immediate && error == 0, key);

    std::atomic_ref<ULONG_PTR>(o->InternalHigh).store(bytes, std::memory_order_relaxed);
    {
        // Without the lock, the store and notify could fall between a waiter's check and its
        // sleep, and the wake-up would be lost.
        std::lock_guard lock(waitMutex());
        status(o).store(encode(error), std::memory_order_release);
    }
    // From here on the record belongs to its owner again.
    waitCv().notify_all();
    if (event) event->set();
    if (port) port->post(Packet{bytes, key, o, error});
}

// For an operation refused at once: the caller gets the error from the call itself, so no event is
// set and no packet posted.
void failOverlapped(OVERLAPPED* o, DWORD error) {
    std::lock_guard lock(waitMutex());
    status(o).store(encode(error), std::memory_order_release);
}

void waitOverlapped(OVERLAPPED* o) {
    if (!overlappedPending(o)) return;
    if (auto event = eventOf(o->hEvent)) {
        // The status is stored before the event is set.
        while (overlappedPending(o)) event->wait(INFINITE);
        return;
    }
    std::unique_lock lock(waitMutex());
    // All records share this condition variable, so a wake-up may be for another one.
    waitCv().wait(lock, [&] { return !overlappedPending(o); });
}

bool overlappedPending(const OVERLAPPED* o) {
    return std::atomic_ref<ULONG_PTR>(const_cast<OVERLAPPED*>(o)->Internal)
               .load(std::memory_order_acquire) == STATUS_PENDING;
}

// Meaningful only once the record is no longer pending.
DWORD overlappedError(const OVERLAPPED* o) {
    const ULONG_PTR s = std::atomic_ref<ULONG_PTR>(const_cast<OVERLAPPED*>(o)->Internal)
                            .load(std::memory_order_acquire);
    return s == 0 ? 0 : static_cast<DWORD>(s & ~kErrorTag);
}

DWORD overlappedBytes(const OVERLAPPED* o) {
    return static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(const_cast<OVERLAPPED*>(o)->InternalHigh)
                                  .load(std::memory_order_relaxed));
}

}  // namespace win32::posix::detail

extern "C" BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    using namespace win32::posix::detail;
    if (lpOverlapped == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    if (overlappedPending(lpOverlapped)) {
        if (!bWait) return failWith(ERROR_IO_INCOMPLETE);
        waitOverlapped(lpOverlapped);
    }
    // The count is written even when the operation failed, but not when it is still incomplete.
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = overlappedBytes(lpOverlapped);
    const DWORD error = overlappedError(lpOverlapped);
    if (error != 0) return failWith(error);
    return TRUE;
}
