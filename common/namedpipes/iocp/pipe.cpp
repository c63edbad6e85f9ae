/*
 * Implements the connections over a pipe file and the dialer that opens them. DialPipe opens the
 * path, waiting and retrying while the pipe is busy, then asks the system for the pipe's type and
 * picks the connection class from it. Byte pipes pass reads and writes straight to the file, while
 * message pipes add a half close kept in two flags.
 */
#include "common/namedpipes/iocp/pipe.hpp"

#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"

namespace namedpipes::iocp {

win32Pipe::win32Pipe(std::shared_ptr<win32File> file, std::string path)
    : file_(std::move(file)), addr_(std::make_shared<pipeAddress>(std::move(path))) {}

// Both deadlines are set even if the first call fails; the read error is the one reported when
// both do.
base::Error win32Pipe::SetDeadline(base::Time t) {
    base::Error readErr = SetReadDeadline(t);
    base::Error writeErr = SetWriteDeadline(t);
    return readErr ? readErr : writeErr;
}

base::IoResult win32MessageBytePipe::Read(std::span<char> buffer) {
    if (readEOF_) return {0, base::endOfStream()};
    base::IoResult r = file_->Read(buffer);
    if (r.err.is(base::endOfStream())) readEOF_ = true;
    return r;
}

base::IoResult win32MessageBytePipe::Write(std::span<const char> buffer) {
    // Tested before the empty buffer, so even an empty write fails once the write side is closed.
    if (writeClosed_) return {0, errPipeWriteClosed()};
    if (buffer.empty()) return {0, {}};
    return file_->Write(buffer);
}

// The flag is set only after the empty message went out, so a failed call may be repeated; after a
// success a second call gives errPipeWriteClosed.
base::Error win32MessageBytePipe::CloseWrite() {
    if (writeClosed_) return errPipeWriteClosed();
    if (base::Error err = file_->Flush()) return err;
    if (base::IoResult r = file_->Write({}); r.err) return r.err;
    writeClosed_ = true;
    return {};
}

namespace {

// The wait for a busy pipe: the pipe's default without a deadline, no wait once it has
// passed, else the whole milliseconds left (less than one is 0 too, the pipe's default).
DWORD busyWait(const base::Deadline& deadline) {
    if (deadline.none()) return NMPWAIT_USE_DEFAULT_WAIT;
    if (deadline.passed()) return NMPWAIT_NOWAIT;
    return deadline.win32Milliseconds();
}

}  // namespace

base::Result<std::shared_ptr<base::Conn>> DialPipe(const std::string& path,
                                                   std::optional<base::Duration> timeout) {
    // Fixed once here, so repeated waits share one time limit rather than each getting the full
    // time-out.
    return DialPipe(path, timeout ? base::Deadline::after(timeout->chrono()) : base::Deadline());
}

base::Result<std::shared_ptr<base::Conn>> DialPipe(const std::string& path,
                                                   const base::Deadline& deadline) {
    const std::wstring wide = win32::toWide(path);
    HANDLE h;
    for (;;) {
        // SECURITY_ANONYMOUS keeps the server from learning the client's identity by impersonating
        // it.
        h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        base::Error err = lastError();
        if (errorCode(err) != ERROR_PIPE_BUSY) return pathError("open", path, err);
        // A successful wait reserves nothing: another client may take the free instance first, so
        // the loop opens again and works out the time left anew.
        if (!WaitNamedPipeW(wide.c_str(), busyWait(deadline))) {
            base::Error waitErr = lastError();
            if (errorCode(waitErr) == ERROR_SEM_TIMEOUT) return errTimeout();
            return pathError("open", path, waitErr);
        }
    }
    DWORD flags = 0;
    DWORD state = 0;
    // The flags tell the pipe's type, the state this handle's read mode; they are separate
    // settings.
    if (!GetNamedPipeInfo(h, &flags, nullptr, nullptr, nullptr) ||
        !GetNamedPipeHandleStateW(h, &state, nullptr, nullptr, nullptr, nullptr, 0)) {
        base::Error err = lastError();
        CloseHandle(h);
        return err;
    }
    if (state & PIPE_READMODE_MESSAGE) {
        CloseHandle(h);
        return pathError("open", path, base::newError("message readmode pipes not supported"));
    }
    auto file = makeWin32File(h);
    if (!file.ok()) {
        // The handle passes to the file only on success, so this path still has to close it.
        CloseHandle(h);
        return file.error();
    }
    // The type was set by the server, so both ends agree on whether an empty message ends the
    // stream.
    if (flags & PIPE_TYPE_MESSAGE) {
        return std::shared_ptr<base::Conn>(
            std::make_shared<win32MessageBytePipe>(std::move(file.value()), path));
    }
    return std::shared_ptr<base::Conn>(std::make_shared<win32Pipe>(std::move(file.value()), path));
}

}  // namespace namedpipes::iocp
