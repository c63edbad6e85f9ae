#include "common/namedpipes/event/listener.hpp"

#include <tuple>

#include "common/namedpipes/detail/claim.hpp"
#include "common/namedpipes/event/errors.hpp"
#include "common/namedpipes/event/overlapped.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"

namespace namedpipes::event {

namespace {
constexpr DWORD kBufferSize = 512;
}  // namespace

base::Result<HANDLE> createPipe(const std::string& path, bool first) {
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE h = CreateNamedPipeW(win32::toWide(path).c_str(), openMode,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    return h;
}

base::Result<std::shared_ptr<PipeListener>> Listen(const std::string& path) {
    auto created = createPipe(path, true);
    if (!created.ok()) {
        if (errorCode(created.error()) == ERROR_INVALID_NAME) return badAddr(path);
        return created.error();
    }
    // The instance that claims the name keeps it for the listener's life: between two accepts
    // the pipe stays, and clients that reach it then wait (on Linux, plain Unix clients wait in
    // the socket's queue, which would go with the name).
    auto claimed = detail::claimName(win32::toWide(path), created.value(),
                                     [&] { return createPipe(path, false); });
    if (!claimed.ok()) return claimed.error();
    HANDLE holder = claimed->holder;
    HANDLE first = claimed->connected;
    if (first == nullptr) {
        // The instance of the first accept listens from the start.
        auto next = createPipe(path, false);
        if (!next.ok()) {
            CloseHandle(holder);
            return next.error();
        }
        first = next.value();
    }
    return std::make_shared<PipeListener>(path, first, holder);
}

PipeListener::PipeListener(std::string path, HANDLE first, HANDLE holder)
    : path_(path),
      addr_(std::make_shared<PipeAddr>(std::move(path))),
      handle_(first),
      holder_(holder) {}

PipeListener::~PipeListener() {
    // A listener dropped without Close has nobody left to report its error to.
    std::ignore = Close();
}

base::AcceptResult PipeListener::Accept() {
    for (;;) {
        auto conn = AcceptPipe();
        if (conn.ok()) return std::shared_ptr<base::Conn>(std::move(conn.value()));
        // A client connected and left before the connect: serve the next one.
        if (errorCode(conn.error()) != ERROR_NO_DATA) return conn.error();
    }
}

base::Result<std::shared_ptr<PipeConn>> PipeListener::AcceptPipe() {
    std::unique_lock lock(mu_);
    if (path_.empty() || closed_) return errInvalidArgument();
    HANDLE instance = handle_;
    if (instance != nullptr) {
        handle_ = nullptr;
    } else {
        auto created = createPipe(path_, false);
        if (!created.ok()) return created.error();
        instance = created.value();
    }
    EventOverlapped o;
    if (base::Error err = o.init()) {
        CloseHandle(instance);
        return err;
    }
    base::Error err;
    if (!ConnectNamedPipe(instance, o.get())) err = lastError();
    DWORD code = errorCode(err);
    if (code == ERROR_IO_PENDING || code == ERROR_IO_INCOMPLETE) {
        acceptHandle_ = instance;
        acceptOverlapped_ = o.get();
        lock.unlock();
        err = waitForCompletion(instance, o.get()).err;
        lock.lock();
        // Close takes the instance (and closes it) when it ends this accept.
        const bool takenByClose = acceptHandle_ == nullptr;
        acceptHandle_ = nullptr;
        acceptOverlapped_ = nullptr;
        if (takenByClose) return errClosed();
        code = errorCode(err);
    }
    if (err && code != ERROR_PIPE_CONNECTED) {
        if (code == ERROR_OPERATION_ABORTED) {
            CloseHandle(instance);
            return errClosed();
        }
        CloseHandle(instance);
        return err;
    }
    return std::make_shared<PipeConn>(instance, path_);
}

base::Error PipeListener::Close() {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    base::Error first;
    auto keep = [&first](base::Error err) {
        if (err && !first) first = std::move(err);
    };
    // Every handle is released even when a step fails, so no instance keeps the name alive.
    if (handle_ != nullptr) {
        if (!DisconnectNamedPipe(handle_)) keep(lastError());
        if (!CloseHandle(handle_)) keep(lastError());
        handle_ = nullptr;
    }
    if (acceptOverlapped_ != nullptr) {
        keep(cancelIoEx(acceptHandle_, acceptOverlapped_));
        // Without "CancelIoEx" the cancel cannot reach another thread's connect: closing the
        // instance is what ends it.
        if (!CloseHandle(acceptHandle_)) keep(lastError());
        acceptHandle_ = nullptr;
    }
    // Last, so the name stays until every other instance is gone.
    if (holder_ != nullptr) {
        if (!CloseHandle(holder_)) keep(lastError());
        holder_ = nullptr;
    }
    return first;
}

}  // namespace namedpipes::event
