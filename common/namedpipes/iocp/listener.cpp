/*
 * Serves a named pipe over overlapped I/O, one pipe instance per connection. ListenPipe turns the
 * SDDL text into a descriptor, creates the first instance to claim the name and hands the claimed
 * handles to the listener. Accept then takes the instance that already has its client, or creates
 * another, waits in connectPipe and wraps the file in a connection. Accept and Close meet at
 * mutex_: Close sets closed_ and picks up waiting_ in one locked step, so either Accept sees the
 * flag or Close sees the file it must cancel.
 */
#include "common/namedpipes/iocp/listener.hpp"

#include <cstring>
#include <tuple>
#include <utility>

#include "common/namedpipes/detail/claim.hpp"
#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/iocp/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"

namespace namedpipes::iocp {

// An empty descriptor leaves lpSecurityDescriptor null, which Windows takes as default security.
// On success the caller owns the handle.
base::Result<HANDLE> makeServerPipeHandle(const std::string& path,
                                          const std::vector<std::byte>& descriptor,
                                          const PipeConfig& config, bool first) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(SECURITY_ATTRIBUTES);
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = FALSE;
    HLOCAL copy = nullptr;
    if (!descriptor.empty()) {
        // A cut copy would be another descriptor: refuse it whole.
        if (descriptor.size() > kMaxSecurityDescriptorLength) {
            return pathError("open", path, systemError(ERROR_INVALID_SECURITY_DESCR));
        }
        copy = LocalAlloc(LMEM_FIXED, descriptor.size());
        if (copy == nullptr) return pathError("open", path, lastError());
        std::memcpy(copy, descriptor.data(), descriptor.size());
        sa.lpSecurityDescriptor = copy;
    }
    const std::wstring wide = win32::toWide(path);
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD typeMode = config.MessageMode ? PIPE_TYPE_MESSAGE : PIPE_TYPE_BYTE;
    auto create = [&](DWORD pipeMode) {
        return CreateNamedPipeW(wide.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                static_cast<DWORD>(config.OutputBufferSize),
                                static_cast<DWORD>(config.InputBufferSize), 0, &sa);
    };
    // The retry follows any failure of this call, so the error reported below is the retry's.
    HANDLE h = create(PIPE_REJECT_REMOTE_CLIENTS | typeMode);
    // Systems without the rejection flag refuse it: try once more without.
    if (h == INVALID_HANDLE_VALUE) h = create(typeMode);
    base::Error err;
    // Read before LocalFree, which could overwrite the thread's last error.
    if (h == INVALID_HANDLE_VALUE) err = lastError();
    if (copy != nullptr) LocalFree(copy);
    if (err) return pathError("open", path, err);
    return h;
}

base::Error connectPipe(win32File& file) {
    auto op = file.prepareIo();
    if (!op.ok()) return op.error();
    OperationGuard guard(file);
    base::Error err;
    // On an overlapped handle this returns zero even when all is well; the last error then tells a
    // wait still pending from a client already there.
    if (!ConnectNamedPipe(file.handle(), &op.value()->o)) err = lastError();
    base::IoResult r = file.asyncIo(*op.value(), nullptr, 0, std::move(err));
    // ERROR_PIPE_CONNECTED means the client came between the creation of the instance and this
    // call, which is a success. The instance handed over in connectedHandle_ relies on this too.
    if (r.err && errorCode(r.err) != ERROR_PIPE_CONNECTED) return r.err;
    return {};
}

// Takes over both handles; connectedHandle may be null.
win32PipeListener::win32PipeListener(HANDLE firstHandle, HANDLE connectedHandle, std::string path,
                                     std::vector<std::byte> descriptor, PipeConfig config)
    : path_(std::move(path)),
      securityDescriptor_(std::move(descriptor)),
      config_(std::move(config)),
      addr_(std::make_shared<pipeAddress>(path_)),
      firstHandle_(firstHandle),
      connectedHandle_(connectedHandle) {}

win32PipeListener::~win32PipeListener() {
    // A listener dropped without Close has nobody left to report its error to.
    std::ignore = Close();
}

base::Result<std::shared_ptr<win32File>> win32PipeListener::makeServerPipe() {
    HANDLE connected;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, so the handle goes either to this Accept or to Close and is
        // not closed twice.
        connected = std::exchange(connectedHandle_, nullptr);
    }
    auto h = connected != nullptr
                 ? base::Result<HANDLE>(connected)
                 : makeServerPipeHandle(path_, securityDescriptor_, config_, false);
    if (!h.ok()) return h.error();
    auto f = makeWin32File(h.value());
    if (!f.ok()) {
        // No file owns the handle yet, so it must be closed here or it would leak.
        CloseHandle(h.value());
        return f.error();
    }
    return f;
}

base::Result<std::shared_ptr<win32File>> win32PipeListener::acceptInstance() {
    {
        std::lock_guard lock(mutex_);
        // Spares creating an instance for a closed listener. The flag is tested again below
        // because makeServerPipe runs without the lock.
        if (closed_) return errPipeListenerClosed();
    }
    auto instance = makeServerPipe();
    if (!instance.ok()) return instance.error();
    std::shared_ptr<win32File> f = instance.value();
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            f->closeHandle();
            return errPipeListenerClosed();
        }
        // Close reaches the pending connect through it.
        waiting_ = f;
    }
    base::Error err = connectPipe(*f);
    bool closed;
    {
        std::lock_guard lock(mutex_);
        // From here on Close no longer reaches the file; if the reference stayed, a later Close
        // would shut a connection already handed to the caller.
        waiting_.reset();
        closed = closed_;
    }
    if (closed) {
        // Cancelled by Close, or connected just as it came: either way the listener is gone.
        f->closeHandle();
        return (!err || err == errFileClosed()) ? errPipeListenerClosed() : err;
    }
    if (err) {
        f->closeHandle();
        return err;
    }
    return f;
}

base::AcceptResult win32PipeListener::Accept() {
    // Close does not take this mutex, so it can end the wait of the Accept that holds it.
    std::lock_guard turn(acceptTurn_);
    auto f = acceptInstance();
    if (!f.ok()) return f.error();
    if (config_.MessageMode) {
        return std::shared_ptr<base::Conn>(
            std::make_shared<win32MessageBytePipe>(std::move(f.value()), addr_));
    }
    return std::shared_ptr<base::Conn>(std::make_shared<win32Pipe>(std::move(f.value()), addr_));
}

// The first caller does the work; later ones wait on done_. The mutex is released before
// closeHandle because the Accept being cancelled needs it to clear waiting_.
base::Error win32PipeListener::Close() {
    std::shared_ptr<win32File> waiting;
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            // Another Close is under way or done: return once it is done.
            lock.unlock();
            done_.wait();
            return {};
        }
        closed_ = true;
        waiting = waiting_;
    }
    // Cancels the pending connect and waits until it has returned.
    if (waiting) waiting->closeHandle();
    HANDLE first;
    HANDLE connected;
    {
        std::lock_guard lock(mutex_);
        // An Accept may have taken connectedHandle_ since closed_ was set; the exchange then
        // yields null and the handle is left to that Accept.
        first = std::exchange(firstHandle_, nullptr);
        connected = std::exchange(connectedHandle_, nullptr);
    }
    if (connected != nullptr) CloseHandle(connected);
    CloseHandle(first);
    // Comes last, since it releases the other Close callers, who may rely on the handles being
    // closed.
    done_.close();
    return {};
}

base::Result<std::shared_ptr<base::Listener>> ListenPipe(const std::string& path,
                                                         const PipeConfig* config) {
    // A null config gives the defaults. The SDDL text is converted once, and later instances reuse
    // the same bytes.
    const PipeConfig cfg = config ? *config : PipeConfig{};
    std::vector<std::byte> descriptor;
    if (!cfg.SecurityDescriptor.empty()) {
        auto sd = SddlToSecurityDescriptor(cfg.SecurityDescriptor);
        if (!sd.ok()) return sd.error();
        descriptor = std::move(sd.value());
    }
    // With first set, creation fails if the name already has an instance, so two listeners cannot
    // share it.
    auto first = makeServerPipeHandle(path, descriptor, cfg, true);
    if (!first.ok()) return first.error();
    // The instance that claims the name holds it for the listener's life, and dialers see the
    // pipe busy (and wait) between accepts.
    auto claimed = detail::claimName(win32::toWide(path), first.value(), [&] {
        return makeServerPipeHandle(path, descriptor, cfg, false);
    });
    if (!claimed.ok()) return claimed.error();
    // The descriptor is moved only now, because the lambda above reads it by reference.
    return std::shared_ptr<base::Listener>(std::make_shared<win32PipeListener>(
        claimed->holder, claimed->connected, path, std::move(descriptor), cfg));
}

}  // namespace namedpipes::iocp
