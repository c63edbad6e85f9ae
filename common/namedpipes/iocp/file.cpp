/*
 * Turns overlapped calls into blocking reads and writes: an operation is counted in wg_, issued,
 * then finished from the call's own return or awaited through the completion port. Closing sets
 * closing_ under wgLock_, cancels what is pending and waits for the count to drain before the
 * handle goes, so no counted operation outlives its handle.
 */
#include "common/namedpipes/iocp/file.hpp"

#include <limits>
#include <optional>

#include "common/namedpipes/detail/lazy_proc.hpp"
#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/system_error.hpp"

namespace namedpipes::iocp {
namespace {

// A plain cast would wrap, turning 4294967296 into 0; clamping makes it a request for 4294967295
// bytes instead.
DWORD clampLength(size_t n) {
    return n > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                 : static_cast<DWORD>(n);
}

}  // namespace

base::Result<std::shared_ptr<win32File>> makeWin32File(HANDLE handle) {
    if (base::Error err = associateWithCompletionPort(handle)) return err;
    if (!SetFileCompletionNotificationModes(
            handle, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE)) {
        return lastError();
    }
    return std::make_shared<win32File>(handle);
}

win32File::~win32File() {
    closeHandle();
}

base::Result<std::unique_ptr<ioOperation>> win32File::prepareIo() {
    // Starters share the lock; closeHandle takes it exclusively, so an add either precedes the
    // flag and is waited for, or never happens.
    std::shared_lock lock(wgLock_);
    if (closing_.isSet()) return errFileClosed();
    wg_.add(1);
    return std::make_unique<ioOperation>();
}

base::IoResult win32File::asyncIo(ioOperation& op, deadlineHandler* deadline, DWORD bytes,
                                  base::Error err) {
    // Immediate success queues no packet in the mode makeWin32File sets, so waiting for one here
    // would never end.
    if (!(err == errIoPending())) return {bytes, std::move(err)};
    // closeHandle's cancel may have run before this operation was issued and missed it; without
    // this second cancel its wg_.wait() could hang.
    if (closing_.isSet()) detail::cancelIoEx(handle(), &op.o);
    std::optional<base::Signal> expired;
    if (deadline != nullptr) expired = deadline->channel();
    bool cancelled = false;
    base::IoResult r = awaitCompletion(op, handle(), expired ? &*expired : nullptr, cancelled);
    if (cancelled) {
        // Finished before the cancel took effect: its data counts.
        if (errorCode(r.err) == ERROR_OPERATION_ABORTED) return {r.count, errTimeout()};
        return r;
    }
    if (errorCode(r.err) == ERROR_OPERATION_ABORTED && closing_.isSet()) {
        return {r.count, errFileClosed()};
    }
    return r;
}

base::IoResult win32File::Read(std::span<char> buffer) {
    auto op = prepareIo();
    if (!op.ok()) return {0, op.error()};
    OperationGuard guard(*this);
    if (readDeadline_.timedOut()) return {0, errTimeout()};
    DWORD bytes = 0;
    base::Error err;
    if (!ReadFile(handle(), buffer.data(), clampLength(buffer.size()), &bytes, &op.value()->o)) {
        err = lastError();
    }
    base::IoResult r = asyncIo(*op.value(), &readDeadline_, bytes, std::move(err));
    // Zero bytes into an empty buffer stays a plain success, not end of stream.
    if (!r.err && r.count == 0 && !buffer.empty()) return {0, base::endOfStream()};
    if (errorCode(r.err) == ERROR_BROKEN_PIPE) {
        return {0, base::endOfStream()};
    }
    return r;
}

base::IoResult win32File::Write(std::span<const char> buffer) {
    auto op = prepareIo();
    if (!op.ok()) return {0, op.error()};
    OperationGuard guard(*this);
    if (writeDeadline_.timedOut()) return {0, errTimeout()};
    DWORD bytes = 0;
    base::Error err;
    if (!WriteFile(handle(), buffer.data(), clampLength(buffer.size()), &bytes, &op.value()->o)) {
        err = lastError();
    }
    return asyncIo(*op.value(), &writeDeadline_, bytes, std::move(err));
}

base::Error win32File::Close() {
    closeHandle();
    return {};
}

void win32File::closeHandle() {
    {
        std::unique_lock lock(wgLock_);
        // swap returns the old value, so a repeated call leaves here, possibly before the first
        // has finished closing.
        if (closing_.swap(true)) return;
    }
    HANDLE h = handle();
    detail::cancelIoEx(h, nullptr);
    wg_.wait();
    CloseHandle(h);
    handle_.store(nullptr);
}

base::Error win32File::Flush() {
    if (!FlushFileBuffers(handle())) return lastError();
    return {};
}

}  // namespace namedpipes::iocp
