/*
 * Dials named pipes and runs overlapped reads and writes on them. DialUntil repeats dial until it
 * connects, meets a lasting error or runs out of time. Read and Write each make their own event,
 * start the system call and pass its outcome to completeRequest with a copy of the current
 * deadline, so a later change does not reach a request already handed over. The atomic closed_
 * decides whether Close or the destructor releases the handle, and deadlineMu_ guards both
 * deadlines.
 */
#include "common/namedpipes/event/conn.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "common/namedpipes/event/errors.hpp"
#include "common/namedpipes/event/overlapped.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"

namespace namedpipes::event {

namespace {

// The system calls take a 32-bit length, so a larger buffer is cut rather than wrapped:
// 5,000,000,000 bytes becomes 4,294,967,295. The returned count tells the caller how much was
// moved.
DWORD clampLength(size_t n) {
    return n > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                 : static_cast<DWORD>(n);
}

// A closed handle's value may already name another object: never hand it to the system.
base::IoResult closedResult() {
    return {0, systemError(ERROR_INVALID_HANDLE)};
}

}  // namespace

// path_ is declared before addr_ and so is copied before the move empties the parameter; swapping
// the two members would leave path_ empty.
PipeConn::PipeConn(HANDLE handle, std::string path)
    : handle_(handle), path_(path), addr_(std::make_shared<PipeAddr>(std::move(path))) {}

PipeConn::~PipeConn() {
    // exchange returns the old value, so whichever of Close and the destructor comes first closes
    // the handle, and the other leaves it alone.
    if (!closed_.exchange(true)) CloseHandle(handle_);
}

std::optional<base::Time> PipeConn::deadline(bool read) const {
    std::lock_guard lock(deadlineMu_);
    return read ? readDeadline_ : writeDeadline_;
}

base::IoResult PipeConn::Read(std::span<char> buffer) {
    if (closed_.load()) return closedResult();
    EventOverlapped o;
    if (base::Error err = o.init()) return {0, err};
    DWORD n = 0;
    base::Error err;
    // False is also the normal start of an overlapped read, with ERROR_IO_PENDING as the code, so
    // the error goes to completeRequest instead of being returned here.
    if (!ReadFile(handle_, buffer.data(), clampLength(buffer.size()), &n, o.get())) {
        err = lastError();
    }
    return completeRequest(handle_, path_, n, std::move(err), deadline(true), o.get());
}

base::IoResult PipeConn::Write(std::span<const char> buffer) {
    if (closed_.load()) return closedResult();
    EventOverlapped o;
    if (base::Error err = o.init()) return {0, err};
    DWORD n = 0;
    base::Error err;
    if (!WriteFile(handle_, buffer.data(), clampLength(buffer.size()), &n, o.get())) {
        err = lastError();
    }
    // The event and the OVERLAPPED belong to this call, so the request must be over before it
    // returns.
    return completeRequest(handle_, path_, n, std::move(err), deadline(false), o.get());
}

base::Error PipeConn::Close() {
    // A second close would close whatever handle now has the old value.
    if (closed_.exchange(true)) return systemError(ERROR_INVALID_HANDLE);
    if (!CloseHandle(handle_)) return lastError();
    return {};
}

base::Error PipeConn::SetDeadline(base::Time t) {
    std::lock_guard lock(deadlineMu_);
    readDeadline_ = t;
    writeDeadline_ = t;
    return {};
}

base::Error PipeConn::SetReadDeadline(base::Time t) {
    std::lock_guard lock(deadlineMu_);
    readDeadline_ = t;
    return {};
}

base::Error PipeConn::SetWriteDeadline(base::Time t) {
    std::lock_guard lock(deadlineMu_);
    writeDeadline_ = t;
    return {};
}

bool isPipeNotReady(const base::Error& err) {
    const DWORD code = errorCode(err);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PIPE_BUSY;
}

base::Result<std::shared_ptr<PipeConn>> dial(const std::string& path,
                                             const base::Deadline& deadline) {
    const std::wstring wide = win32::toWide(path);
    // Less than a millisecond left is 0, the pipe's default wait.
    if (!WaitNamedPipeW(wide.c_str(), deadline.win32Milliseconds())) {
        base::Error err = lastError();
        if (errorCode(err) == ERROR_BAD_PATHNAME) return badAddr(path);
        return err;
    }
    // Another client can take the free instance between the wait and this open; the open then
    // fails with ERROR_PIPE_BUSY, which DialUntil retries.
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    return std::make_shared<PipeConn>(h, path);
}

base::Result<std::shared_ptr<PipeConn>> DialTimeout(const std::string& path,
                                                    base::Duration timeout) {
    return DialUntil(path, base::Deadline::after(timeout.chrono()));
}

base::Result<std::shared_ptr<PipeConn>> DialUntil(const std::string& path,
                                                  const base::Deadline& deadline) {
    using std::chrono::milliseconds;
    // A deadline that has already passed gives the time-out error without a single attempt.
    while (!deadline.passed()) {
        auto conn = dial(path, deadline);
        if (conn.ok()) return conn;
        const base::Error& err = conn.error();
        // The wait inside dial ran out of time, so this is reported as a time-out and not retried.
        if (errorCode(err) == ERROR_SEM_TIMEOUT) return errDialTimeout(path);
        if (!isPipeNotReady(err)) return err;
        const auto pause = milliseconds(100);
        const auto stillLeft = deadline.left();
        // Near the end the sleep stops 1 ms early to leave room for a last attempt. With 250 ms
        // left and instant attempts, it sleeps 100, 100 and 49 ms; at 1 ms left it does not sleep.
        if (stillLeft > pause) {
            std::this_thread::sleep_for(pause);
        } else if (stillLeft - milliseconds(1) > stillLeft.zero()) {
            std::this_thread::sleep_for(stillLeft - milliseconds(1));
        }
    }
    return errDialTimeout(path);
}

}  // namespace namedpipes::event
