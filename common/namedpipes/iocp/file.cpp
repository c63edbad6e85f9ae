#include "common/namedpipes/iocp/file.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/namedpipes/detail/lazy_proc.hpp"
#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/system_error.hpp"

namespace namedpipes::iocp {
namespace {

[[noreturn]] void fatal(const char* what, const base::Error& err) {
    std::fprintf(stderr, "fatal: %s: %s\n", what, err.message().c_str());
    std::abort();
}

DWORD clampLength(size_t n) {
    return n > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                 : static_cast<DWORD>(n);
}

void ioCompletionProcessor(HANDLE port) {
    static detail::LazyProc timeBeginPeriodProc(L"winmm.dll", "timeBeginPeriod");
    timeBeginPeriodProc.as<MMRESULT(WINAPI*)(UINT)>()(1);
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        base::Error err;
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE)) {
            err = lastError();
        }
        if (overlapped == nullptr) fatal("waiting on the completion port", err);
        auto* op = reinterpret_cast<ioOperation*>(overlapped);
        // Its own reference to the hand-over: the waiter frees the operation once it has the
        // result, possibly before this post has returned. The result is left for the waiter,
        // so the next packet is drained without waiting for this one to be taken.
        base::HandOver<base::IoResult> ch = op->ch;
        ch.post(base::IoResult{bytes, err});
    }
}

// The completion port and its processor thread, made on first use. A failure (no memory, no
// thread) is the caller's error, and the next use tries again.
std::mutex ioInitMutex;
std::atomic<HANDLE> ioCompletionPort{nullptr};

base::Error ensureIo() {
    if (ioCompletionPort.load(std::memory_order_acquire) != nullptr) return {};
    std::lock_guard lock(ioInitMutex);
    if (ioCompletionPort.load(std::memory_order_relaxed) != nullptr) return {};
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF);
    if (port == nullptr) return lastError();
    try {
        std::thread(ioCompletionProcessor, port).detach();
    } catch (const std::system_error&) {
        CloseHandle(port);
        // A thread that cannot be made is a lack of memory, as CreateThread reports it.
        return systemError(ERROR_NOT_ENOUGH_MEMORY);
    }
    ioCompletionPort.store(port, std::memory_order_release);
    return {};
}

}  // namespace

base::Result<std::shared_ptr<win32File>> makeWin32File(HANDLE handle) {
    if (base::Error err = ensureIo()) return err;
    if (CreateIoCompletionPort(handle, ioCompletionPort.load(std::memory_order_acquire), 0,
                               0xFFFFFFFF) == nullptr) {
        return lastError();
    }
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
    std::shared_lock lock(wgLock_);
    if (closing_.isSet()) return errFileClosed();
    wg_.add(1);
    return std::make_unique<ioOperation>();
}

base::IoResult win32File::asyncIo(ioOperation& op, deadlineHandler* deadline, DWORD bytes,
                                  base::Error err) {
    if (!(err == errIoPending())) return {bytes, std::move(err)};
    if (closing_.isSet()) detail::cancelIoEx(handle(), &op.o);
    base::IoResult r;
    if (deadline != nullptr) {
        base::Signal expired = deadline->channel();
        if (!op.ch.receiveOrDone(r, &expired)) {
            detail::cancelIoEx(handle(), &op.o);
            r = op.ch.receive();
            // Finished before the cancel took effect: its data counts.
            if (errorCode(r.err) == ERROR_OPERATION_ABORTED) return {r.count, errTimeout()};
            return r;
        }
    } else {
        r = op.ch.receive();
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
