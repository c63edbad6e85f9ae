#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/names.hpp"
#include "platform/win32/posix/detail/overlapped.hpp"
#include "platform/win32/posix/detail/pipe.hpp"

namespace win32::posix::detail {
namespace {

// Clients that may wait in the kernel's queue for an instance when nMaxInstances sets no bound.
constexpr int kUnlimitedBacklog = 128;

struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<PipeName>> names;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// A live listener of a name, in any process, holds an abstract socket named after the path. The
// kernel frees it with its holder, so a dead process never keeps a name taken, and no probe
// connection ever reaches a live listener of ours.
int claimNameLock(const std::string& path) {
    std::string lockName = "mdp-pipe:" + path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (lockName.size() + 1 > sizeof(addr.sun_path)) {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
        lockName = std::string("mdp-pipe#") + hex;
    }
    std::memcpy(addr.sun_path + 1, lockName.data(), lockName.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + lockName.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clears the way for a bind: a socket file nobody listens on is stale and removed; anything else
// at the path belongs to somebody alive (or is no socket) and is left alone.
DWORD clearStaleSocket(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ERROR_SUCCESS : errnoToError(errno);
    if (!S_ISSOCK(st.st_mode)) return ERROR_ACCESS_DENIED;
    bool message = false;
    DWORD error = ERROR_SUCCESS;
    const int probe = connectSocketFile(path, 0, false, message, error);
    if (probe >= 0) {
        ::close(probe);
        return ERROR_ACCESS_DENIED;
    }
    if (error == ERROR_PIPE_BUSY || error == ERROR_ACCESS_DENIED) return ERROR_ACCESS_DENIED;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errnoToError(errno);
    return ERROR_SUCCESS;
}

}  // namespace

std::shared_ptr<PipeName> bindPipeName(const std::string& path, bool message, DWORD maxInstances,
                                       const AccessPolicy& policy, DWORD& error) {
    const int lockFd = claimNameLock(path);
    if (lockFd < 0) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    error = clearStaleSocket(path);
    if (error != ERROR_SUCCESS) {
        ::close(lockFd);
        return nullptr;
    }
    const int fd =
        socket(AF_UNIX, (message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoToError(errno);
        ::close(lockFd);
        return nullptr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The file is born with at most the final mode; it only widens after the bind, and nobody
    // can connect before listen.
    fchmod(fd, policy.fileMode());
    struct stat st {};
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        chmod(path.c_str(), policy.fileMode()) != 0 || stat(path.c_str(), &st) != 0) {
        error = errno == EADDRINUSE ? DWORD{ERROR_ACCESS_DENIED} : errnoToError(errno);
        ::close(fd);
        ::close(lockFd);
        return nullptr;
    }
    const int backlog = maxInstances == PIPE_UNLIMITED_INSTANCES ? kUnlimitedBacklog
                                                                 : static_cast<int>(maxInstances);
    if (listen(fd, backlog) != 0) {
        error = errnoToError(errno);
        unlink(path.c_str());
        ::close(fd);
        ::close(lockFd);
        return nullptr;
    }
    auto name = std::make_shared<PipeName>();
    name->path = path;
    name->message = message;
    name->maxInstances = maxInstances;
    name->policy = policy;
    name->listenFd = fd;
    name->lockFd = lockFd;
    name->dev = st.st_dev;
    name->ino = st.st_ino;
    const std::uint64_t id = reactorAdd(fd, EPOLLIN | EPOLLET, name);
    std::lock_guard lock(name->mu);
    name->reactorId = id;
    return name;
}

void forgetPipeName(const PipeName* name) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.names.find(name->path);
    if (it != r.names.end() && it->second.get() == name) r.names.erase(it);
}

void PipeName::dispatchLocked() {
    if (dead) return;
    for (;;) {
        auto it = std::find_if(instances.begin(), instances.end(), [](PipeHandle* i) {
            return i->state == PipeHandle::State::Listening && !i->serverChannel;
        });
        if (it == instances.end()) return;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        struct ucred cred {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !policy.allows(cred.uid)) {
            ::close(fd);
            continue;
        }
        PipeHandle* instance = *it;
        instance->serverChannel =
            Channel::open(fd, message, instance->readModeMessage, instance->target);
        instance->state = PipeHandle::State::Connected;
        if (OVERLAPPED* o = instance->pendingConnect) {
            instance->pendingConnect = nullptr;
            finishOverlapped(*instance->target, o, ERROR_SUCCESS, 0, false);
        }
    }
}

void PipeName::retireLocked() {
    dead = true;
    reactorRemove(listenFd, reactorId);
    struct stat st {};
    // Only our own file: another process may have replaced it after we were thought dead.
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
        unlink(path.c_str());
    }
    ::close(listenFd);
    ::close(lockFd);  // after the unlink, so the next owner never loses its fresh file
    listenFd = lockFd = -1;
}

void PipeName::onEvents(std::uint32_t) {
    std::lock_guard lock(mu);
    dispatchLocked();
}

std::shared_ptr<Channel> PipeHandle::channel(DWORD& error) {
    if (!server) {
        if (!clientChannel) error = ERROR_INVALID_HANDLE;
        return clientChannel;
    }
    std::lock_guard lock(name->mu);
    // A client that has connected is this instance's even before ConnectNamedPipe, as on Windows.
    if (state == State::Listening && !pendingConnect) name->dispatchLocked();
    switch (state) {
        case State::Connected:
            return serverChannel;
        case State::Listening:
            error = ERROR_PIPE_LISTENING;
            break;
        case State::Disconnected:
            error = ERROR_PIPE_NOT_CONNECTED;
            break;
        case State::Closed:
            error = ERROR_INVALID_HANDLE;
            break;
    }
    return nullptr;
}

void PipeHandle::close() {
    if (!server) {
        if (clientChannel) clientChannel->close();
        return;
    }
    std::shared_ptr<Channel> connection;
    bool last = false;
    {
        std::lock_guard lock(name->mu);
        state = State::Closed;
        std::erase(name->instances, this);
        if (OVERLAPPED* o = pendingConnect) {
            pendingConnect = nullptr;
            finishOverlapped(*target, o, ERROR_OPERATION_ABORTED, 0, false);
        }
        connection = std::move(serverChannel);
        last = name->instances.empty();
        if (last) name->retireLocked();
    }
    if (connection) connection->close();
    if (last) forgetPipeName(name.get());
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

HANDLE WINAPI CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD nOutBufferSize, DWORD nInBufferSize,
                               DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    bool inNamespace = false;
    const std::optional<std::string> path = socketPathFor(lpName, &inNamespace);
    if (!path) return failHandle(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
    const bool message = (dwPipeMode & PIPE_TYPE_MESSAGE) != 0;
    const bool readModeMessage = (dwPipeMode & PIPE_READMODE_MESSAGE) != 0;
    if (access == 0 || (readModeMessage && !message) || (dwPipeMode & PIPE_NOWAIT) ||
        nMaxInstances == 0 || nMaxInstances > PIPE_UNLIMITED_INSTANCES) {
        return failHandle(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    if (inNamespace) {
        const DWORD error = ensurePipeDirectory();
        if (error != ERROR_SUCCESS) return failHandle(error, INVALID_HANDLE_VALUE);
    }
    auto instance = std::make_shared<PipeHandle>();
    instance->server = true;
    instance->access = ((access & PIPE_ACCESS_INBOUND) ? GENERIC_READ : 0) |
                       ((access & PIPE_ACCESS_OUTBOUND) ? GENERIC_WRITE : 0);
    instance->readModeMessage = readModeMessage;
    instance->outBufferSize = nOutBufferSize;
    instance->inBufferSize = nInBufferSize;

    Registry& r = registry();
    std::lock_guard registryLock(r.mu);
    std::shared_ptr<PipeName> name;
    if (auto it = r.names.find(*path); it != r.names.end()) name = it->second;
    if (name) {
        std::lock_guard lock(name->mu);
        if (!name->dead) {
            if (dwOpenMode & FILE_FLAG_FIRST_PIPE_INSTANCE || name->message != message) {
                return failHandle(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
            }
            if (name->maxInstances != PIPE_UNLIMITED_INSTANCES &&
                name->instances.size() >= name->maxInstances) {
                return failHandle(ERROR_PIPE_BUSY, INVALID_HANDLE_VALUE);
            }
            instance->name = name;
            name->instances.push_back(instance.get());
            name->dispatchLocked();  // a client may already wait in the queue
            return insertHandle(instance);
        }
    }
    const void* descriptor =
        lpSecurityAttributes ? lpSecurityAttributes->lpSecurityDescriptor : nullptr;
    DWORD error = ERROR_SUCCESS;
    name = bindPipeName(*path, message, nMaxInstances, policyFor(descriptor, geteuid()), error);
    if (!name) return failHandle(error, INVALID_HANDLE_VALUE);
    r.names[*path] = name;
    std::lock_guard lock(name->mu);
    instance->name = name;
    name->instances.push_back(instance.get());
    name->dispatchLocked();
    return insertHandle(instance);
}

BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    auto pipe = findPipe(hNamedPipe);
    if (!pipe) return FALSE;
    if (!pipe->server) return failWith(ERROR_INVALID_FUNCTION);
    OVERLAPPED local{};
    OVERLAPPED* o = lpOverlapped ? lpOverlapped : &local;
    beginOverlapped(o);
    std::unique_lock lock(pipe->name->mu);
    using State = PipeHandle::State;
    if (pipe->state == State::Closed) {
        failOverlapped(o, ERROR_INVALID_HANDLE);
        return failWith(ERROR_INVALID_HANDLE);
    }
    if (pipe->pendingConnect) {
        failOverlapped(o, ERROR_INVALID_PARAMETER);
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (pipe->state == State::Disconnected) pipe->state = State::Listening;
    if (pipe->state == State::Listening) pipe->name->dispatchLocked();
    if (pipe->state == State::Connected) {
        // The client came first; if it has already left, with nothing unread, it came and went.
        const DWORD error =
            pipe->serverChannel->peerGone() ? DWORD{ERROR_NO_DATA} : DWORD{ERROR_PIPE_CONNECTED};
        failOverlapped(o, error);
        return failWith(error);
    }
    pipe->pendingConnect = o;
    pipe->connectThread = std::this_thread::get_id();
    lock.unlock();
    if (lpOverlapped) return failWith(ERROR_IO_PENDING);
    waitOverlapped(o);
    const DWORD error = overlappedError(o);
    return error ? failWith(error) : TRUE;
}

BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe) {
    auto pipe = findPipe(hNamedPipe);
    if (!pipe) return FALSE;
    if (!pipe->server) return failWith(ERROR_INVALID_FUNCTION);
    std::shared_ptr<Channel> connection;
    {
        std::lock_guard lock(pipe->name->mu);
        using State = PipeHandle::State;
        if (pipe->state == State::Closed) return failWith(ERROR_INVALID_HANDLE);
        if (pipe->state == State::Disconnected) return failWith(ERROR_PIPE_NOT_CONNECTED);
        if (OVERLAPPED* o = pipe->pendingConnect) {
            pipe->pendingConnect = nullptr;
            finishOverlapped(*pipe->target, o, ERROR_PIPE_NOT_CONNECTED, 0, false);
        }
        connection = std::move(pipe->serverChannel);
        pipe->state = State::Disconnected;
    }
    if (connection) connection->disconnect();
    return TRUE;
}

}  // extern "C"
