#include "common/namedpipes/event/overlapped.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "common/namedpipes/detail/lazy_proc.hpp"
#include "common/namedpipes/event/errors.hpp"
#include "common/namedpipes/system_error.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"

namespace namedpipes::event {

EventOverlapped::~EventOverlapped() {
    if (o_.hEvent != nullptr) CloseHandle(o_.hEvent);
}

base::Error EventOverlapped::init() {
    o_ = OVERLAPPED{};
    o_.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (o_.hEvent == nullptr) return lastError();
    return {};
}

base::IoResult waitForCompletion(HANDLE handle, OVERLAPPED* o) {
    WaitForSingleObject(o->hEvent, INFINITE);
    DWORD n = 0;
    if (!GetOverlappedResult(handle, o, &n, TRUE)) return {n, lastError()};
    return {n, {}};
}

base::Error cancelIoEx(HANDLE handle, OVERLAPPED* o) {
    const BOOL ok =
        detail::procCancelIoEx().find() ? CancelIo(handle) : detail::cancelIoEx(handle, o);
    return ok ? base::Error() : lastError();
}

namespace {

// Waits for the operation's event for `timeout`; false when the time ran out first. The wait
// is rounded up to whole milliseconds, so it never ends before the time, and taken in steps
// that fit the system's wait.
bool completesWithin(OVERLAPPED* o, base::Duration timeout) {
    using std::chrono::steady_clock;
    const steady_clock::time_point end = steady_clock::now() + timeout.chrono();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - steady_clock::now());
        const DWORD step = static_cast<DWORD>(
            std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 0x7FFFFFFF));
        const DWORD waited = WaitForSingleObject(o->hEvent, step);
        // A failed wait leaves it to the unbounded wait, which reports the failure.
        if (waited != WAIT_TIMEOUT) return true;
        if (step == 0) return false;
    }
}

}  // namespace

base::IoResult completeRequest(HANDLE handle, const std::string& path, DWORD bytes, base::Error err,
                               std::optional<base::Time> deadline, OVERLAPPED* o) {
    base::IoResult res{bytes, std::move(err)};
    const DWORD code = errorCode(res.err);
    if (code == ERROR_IO_PENDING || code == ERROR_IO_INCOMPLETE) {
        // Only a deadline still ahead limits the wait.
        const base::Time now = base::Clock::now();
        const bool limited = deadline && *deadline != base::Time{} && *deadline > now;
        if (!limited || completesWithin(o, base::Duration(*deadline - now))) {
            res = waitForCompletion(handle, o);
        } else {
            // The buffer and the record must outlive the operation: wait until the cancel has
            // taken effect. An operation that finished first keeps its data.
            // A cancel that finds the operation finished fails; the wait below tells either way.
            std::ignore = cancelIoEx(handle, o);
            base::IoResult late = waitForCompletion(handle, o);
            res = late.err ? base::IoResult{0, errIoTimeout(path)} : late;
        }
    }
    if (errorCode(res.err) == ERROR_BROKEN_PIPE) res.err = base::endOfStream();
    return res;
}

}  // namespace namedpipes::event
