#include "common/namedpipes/event/overlapped.hpp"

#include <thread>

#include "common/namedpipes/detail/hand_over.hpp"
#include "common/namedpipes/detail/lazy_proc.hpp"
#include "common/namedpipes/event/errors.hpp"
#include "common/namedpipes/system_error.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/timer.hpp"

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

iodata waitForCompletion(HANDLE handle, OVERLAPPED* o) {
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

iodata completeRequest(HANDLE handle, const std::string& path, DWORD bytes, base::Error err,
                       std::optional<base::Time> deadline, OVERLAPPED* o) {
    iodata res{bytes, std::move(err)};
    const DWORD code = errorCode(res.err);
    if (code == ERROR_IO_PENDING || code == ERROR_IO_INCOMPLETE) {
        std::optional<base::Timer> timer;
        if (deadline && *deadline != base::Time{}) {
            const base::Time now = base::Clock::now();
            if (*deadline > now) timer = base::Timer::after(base::Duration(*deadline - now));
        }
        if (!timer) {
            // No limit: waiting here is what a waiter task would do.
            res = waitForCompletion(handle, o);
        } else {
            detail::HandOver<iodata> ch;
            std::thread waiter([handle, o, ch] { ch.send(waitForCompletion(handle, o)); });
            const base::Signal fired = timer->fired();
            if (ch.receiveOrDone(res, &fired)) {
                timer->stop();
            } else {
                // The buffer and the record must outlive the operation: wait until the
                // cancel has taken effect. An operation that finished first keeps its data.
                cancelIoEx(handle, o);
                iodata late = ch.receive();
                res = late.err ? iodata{0, errIoTimeout(path)} : late;
            }
            waiter.join();
        }
    }
    if (errorCode(res.err) == ERROR_BROKEN_PIPE) res.err = base::endOfStream();
    return res;
}

}  // namespace namedpipes::event
