#include <poll.h>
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

#include "platform/win32/posix/detail/admission.hpp"
#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/names.hpp"
#include "platform/win32/posix/detail/overlapped.hpp"
#include "platform/win32/posix/detail/ownership.hpp"
#include "platform/win32/posix/detail/pipe.hpp"

namespace win32::posix::detail {
namespace {

// The queue of the socket file and of the request sockets: the kernel caps it at its own limit
// (net.core.somaxconn), so a burst of hundreds of clients never finds it full.
constexpr int kBacklog = 65535;

struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<PipeName>> names;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The socket on which this emulation's clients ask for an instance (open) or wait for one.
// A lack of descriptors or memory keeps its own code in `error`.
int listenForRequests(AbstractKind kind, const std::string& path, const std::string& key,
                      bool message, DWORD& error) {
    const AbstractAddress a = abstractAddress(kind, path, key);
    const int fd =
        socket(AF_UNIX, (message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoToError(errno);
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0 ||
        listen(fd, kBacklog) != 0) {
        error = errnoToError(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clears the way for a bind: a socket file nobody listens on is stale and removed; anything else
// at the path belongs to somebody alive (or is no socket) and is left alone, and so is every file
// of a user this process does not trust, which is never even probed.
DWORD clearStaleSocket(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ERROR_SUCCESS : errnoToError(errno);
    if (!trustedOwner(st.st_uid)) return refuseOwner("the file " + path, st.st_uid);
    if (!S_ISSOCK(st.st_mode)) return ERROR_ACCESS_DENIED;
    bool message = false;
    DWORD error = ERROR_SUCCESS;
    const int probe = connectSocketFile(path, 0, false, message, error);
    if (probe >= 0) {
        ::close(probe);
        return ERROR_ACCESS_DENIED;
    }
    if (error == ERROR_PIPE_BUSY || error == ERROR_ACCESS_DENIED) return ERROR_ACCESS_DENIED;
    // Only a refused probe proves the file stale; one that failed for lack of descriptors or
    // memory proves nothing.
    if (error != ERROR_FILE_NOT_FOUND) return error;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errnoToError(errno);
    return ERROR_SUCCESS;
}

// One of a name's request sockets, as the reactor sees it.
class RequestWatch : public Reactive {
  public:
    RequestWatch(const std::shared_ptr<PipeName>& name, bool wait) : name_(name), wait_(wait) {}
    void onEvents(std::uint32_t) override {
        if (auto name = name_.lock()) name->onRequests(wait_);
    }

  private:
    std::weak_ptr<PipeName> name_;
    const bool wait_;
};

}  // namespace

std::shared_ptr<PipeName> bindPipeName(const std::string& path, bool message, DWORD maxInstances,
                                       const AccessPolicy& policy, DWORD& error) {
    // A live listener of a name, in any process, holds its lock; the kernel frees it with its
    // holder, so a dead process never keeps a name taken.
    const int lockFd = lockName(path, error);
    if (lockFd < 0) return nullptr;
    error = clearStaleSocket(path);
    if (error != ERROR_SUCCESS) {
        unlockName(path, lockFd);
        return nullptr;
    }
    const int fd =
        socket(AF_UNIX, (message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoToError(errno);
        unlockName(path, lockFd);
        return nullptr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The file is born with at most the final mode; it only widens after the bind, and nobody
    // can connect before listen.
    fchmod(fd, policy.fileMode());
    struct stat st {};
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = errno == EADDRINUSE ? DWORD{ERROR_ACCESS_DENIED} : errnoToError(errno);
        ::close(fd);
        unlockName(path, lockFd);
        return nullptr;
    }
    error = publishKey(path);
    if (error == ERROR_SUCCESS &&
        (chmod(path.c_str(), policy.fileMode()) != 0 || lstat(path.c_str(), &st) != 0)) {
        error = errnoToError(errno);
    }
    int openFd = -1;
    int waitFd = -1;
    if (error == ERROR_SUCCESS) {
        const std::string key = keyOf(st);
        openFd = listenForRequests(AbstractKind::Open, path, key, message, error);
        waitFd = openFd < 0 ? -1 : listenForRequests(AbstractKind::Wait, path, key, message, error);
        if (waitFd >= 0 && listen(fd, kBacklog) != 0) error = errnoToError(errno);
    }
    if (error != ERROR_SUCCESS) {
        unlink(path.c_str());
        for (const int f : {fd, openFd, waitFd}) {
            if (f >= 0) ::close(f);
        }
        unlockName(path, lockFd);
        return nullptr;
    }
    auto name = std::make_shared<PipeName>();
    name->path = path;
    name->message = message;
    name->maxInstances = maxInstances;
    name->policy = policy;
    name->listenFd = fd;
    name->lockFd = lockFd;
    name->openFd = openFd;
    name->waitFd = waitFd;
    name->dev = st.st_dev;
    name->ino = st.st_ino;
    name->requestWatches[0] = std::make_shared<RequestWatch>(name, false);
    name->requestWatches[1] = std::make_shared<RequestWatch>(name, true);
    const std::weak_ptr<Reactive> targets[3] = {name, name->requestWatches[0],
                                                name->requestWatches[1]};
    std::uint64_t ids[3] = {0, 0, 0};
    // The socket file starts unarmed (armLocked); the request sockets are always answered.
    for (int i = 0; const int f : {fd, openFd, waitFd}) {
        ids[i] = reactorAdd(f, f == fd ? EPOLLET : EPOLLIN | EPOLLET, targets[i]);
        if (ids[i++] != 0) continue;
        // Nobody would ever answer this name's clients: the creation fails with the cause.
        error = errnoToError(errno);
        for (int j = 0; const int g : {fd, openFd, waitFd}) reactorRemove(g, ids[j++]);
        unlink(path.c_str());
        for (const int g : {fd, lockFd, openFd, waitFd}) ::close(g);
        return nullptr;
    }
    std::lock_guard lock(name->mu);
    std::copy(std::begin(ids), std::end(ids), name->reactorIds);
    return name;
}

void forgetPipeName(const PipeName* name) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.names.find(name->path);
    if (it != r.names.end() && it->second.get() == name) r.names.erase(it);
}

DWORD answerOwnRequests(const std::string& path) {
    std::shared_ptr<PipeName> name;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        if (auto it = r.names.find(path); it != r.names.end()) name = it->second;
    }
    if (!name) return ERROR_SUCCESS;
    std::lock_guard lock(name->mu);
    if (name->dead) return ERROR_SUCCESS;
    name->opensQueued = name->waitsQueued = true;
    name->dispatchLocked();
    return name->acceptShortage == 0 ? DWORD{ERROR_SUCCESS} : errnoToError(name->acceptShortage);
}

namespace {

bool shortOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// A connection waits in the listening socket's queue (an accept that fails for want of a
// descriptor says nothing about that).
bool hasQueued(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

PipeHandle* PipeName::freeInstanceLocked() {
    auto it = std::find_if(instances.begin(), instances.end(), [](PipeHandle* i) {
        return i->state == PipeHandle::State::Listening && !i->serverSocket;
    });
    return it == instances.end() ? nullptr : *it;
}

void PipeName::connectLocked(PipeHandle* instance, PendingClient client) {
    instance->serverSocket = PipeSocket::open(client.fd, message, instance->readModeMessage, true,
                                              client.emulated, instance->target);
    instance->state = PipeHandle::State::Connected;
    instance->clientFromSelf = client.self;
    if (OVERLAPPED* o = instance->pendingConnect) {
        instance->pendingConnect = nullptr;
        instance->clientTaken = true;
        finishOverlapped(*instance->target, o, ERROR_SUCCESS, 0, false);
    }
}

// This process's own open (a listener claiming its first instance) always gets an instance: a
// free one, else the oldest whose live client the server has not taken yet, and that client goes
// on to the next instance instead of being consumed.
PipeHandle* PipeName::instanceForSelfLocked() {
    if (PipeHandle* free = freeInstanceLocked()) return free;
    for (PipeHandle* i : instances) {
        // A client that has already left (an earlier claim) is nobody to make room for, and
        // neither is another open of this process: only a foreign client can stand in the way
        // of a claim, and moving clients of one process among themselves could leave one on
        // the queue of a name that is about to close.
        if (i->state != PipeHandle::State::Connected || i->clientTaken || i->clientFromSelf ||
            !i->serverSocket || i->serverSocket->peerGone()) {
            continue;
        }
        const bool emulated = i->serverSocket->emulatedPeer();
        const int fd = i->serverSocket->detach();
        if (fd < 0) continue;
        i->serverSocket.reset();
        i->state = PipeHandle::State::Listening;
        handBackLocked({fd, emulated, false});
        return i;
    }
    return nullptr;
}

// The descriptor's trustees, and always this process itself: it may open its own pipe whatever
// the descriptor says, as a listener does to claim its first instance.
PipeName::Peer PipeName::peerOf(int fd) const {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return {false, false};
    const bool self = cred.pid == thisProcess();
    return {self || policy.allows(cred.uid), self};
}

// The next plain Unix client in the socket file's queue; those that already left, and peers the
// policy refuses, are closed on the way and cost no instance.
PendingClient PipeName::nextForeignLocked() {
    for (bool shed = false;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (shortOfResources(errno) && hasQueued(listenFd)) {
                const int err = errno;
                // Closed connections still waiting for their peers give way first.
                if (!shed && drainsGiveWay()) {
                    shed = true;
                    continue;
                }
                acceptShortage = err;
            }
            return {-1, false, false};
        }
        const Peer peer = peerOf(fd);
        if (peer.admitted && !clientLeft(fd)) return {fd, false, peer.self};
        ::close(fd);
    }
}

void PipeName::answerRequestsLocked(int requestFd, bool wait) {
    for (bool shed = false;;) {
        const int fd = accept4(requestFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (shortOfResources(errno) && hasQueued(requestFd)) {
                const int err = errno;
                if (!shed && drainsGiveWay()) {
                    shed = true;
                    continue;
                }
                acceptShortage = err;
                // Left queued: the next dispatch takes it once a descriptor is free.
                (wait ? waitsQueued : opensQueued) = true;
            }
            return;
        }
        const Peer peer = peerOf(fd);
        if (!peer.admitted) {
            sendAnswer(fd, kDenied);
            ::close(fd);
        } else if (wait && freeInstanceLocked()) {
            // A wait takes nothing: the instance stays free for whoever opens it first.
            sendAnswer(fd, kAdmitted);
            ::close(fd);
        } else if (PipeHandle* instance = peer.self ? instanceForSelfLocked() : nullptr) {
            if (sendAnswer(fd, kAdmitted)) {
                connectLocked(instance, {fd, true, true});
            } else {
                ::close(fd);
            }
        } else if (PipeHandle* instance = freeInstanceLocked()) {
            if (sendAnswer(fd, kAdmitted)) {
                connectLocked(instance, {fd, true, peer.self});
            } else {
                ::close(fd);
            }
        } else if (wait) {
            std::erase_if(waiters, [](int w) {
                if (!clientLeft(w)) return false;
                ::close(w);
                return true;
            });
            waiters.push_back(fd);
        } else {
            sendAnswer(fd, kBusy);
            ::close(fd);
        }
    }
}

void PipeName::dispatchLocked() {
    if (dead) return;
    acceptShortage = 0;
    while (PipeHandle* instance = freeInstanceLocked()) {
        PendingClient client{-1, false, false};
        if (!returned.empty()) {
            client = returned.front();
            returned.pop_front();
            if (clientLeft(client.fd)) {
                ::close(client.fd);
                continue;
            }
        } else {
            client = nextForeignLocked();
            if (client.fd < 0) break;
        }
        connectLocked(instance, client);
    }
    releaseWaitersLocked();
    // Each request is answered as it comes, so the request sockets hold one only between its
    // arrival and the reactor's next pass; a socket nothing stirred is not looked at.
    if (opensQueued) {
        opensQueued = false;
        answerRequestsLocked(openFd, false);
    }
    if (waitsQueued) {
        waitsQueued = false;
        answerRequestsLocked(waitFd, true);
    }
    // A client waits that the process has no descriptor for: the server's pending connects
    // fail with the cause, so its accept loop can pause and try again instead of waiting for
    // a client that cannot come.
    if (acceptShortage != 0) {
        for (PipeHandle* i : instances) {
            OVERLAPPED* o = i->pendingConnect;
            if (o == nullptr || i->state != PipeHandle::State::Listening || i->serverSocket) {
                continue;
            }
            i->pendingConnect = nullptr;
            finishOverlapped(*i->target, o, errnoToError(acceptShortage), 0, false);
        }
    }
}

void PipeName::armLocked(bool disarm) {
    if (dead) return;
    const bool want = std::any_of(instances.begin(), instances.end(), [](PipeHandle* i) {
        return i->pendingConnect != nullptr && i->state == PipeHandle::State::Listening &&
               !i->serverSocket;
    });
    if (want == listenArmed || (!want && !disarm)) return;
    // Armed edge-triggered: a client already queued counts as an edge at once.
    reactorModify(listenFd, reactorIds[0], want ? EPOLLIN | EPOLLET : EPOLLET);
    listenArmed = want;
}

// One waiting client per free instance, oldest first, so a burst of waiting clients costs one
// wake-up each rather than one each per freed instance; a client that then does not open leaves
// the instance free for whoever asks next.
void PipeName::releaseWaitersLocked() {
    auto free = std::count_if(instances.begin(), instances.end(), [](PipeHandle* i) {
        return i->state == PipeHandle::State::Listening && !i->serverSocket;
    });
    while (free > 0 && !waiters.empty()) {
        const int fd = waiters.front();
        waiters.pop_front();
        if (sendAnswer(fd, kAdmitted)) --free;  // else it gave up already
        ::close(fd);
    }
}

void PipeName::handBackLocked(PendingClient client) {
    returned.push_front(client);
}

void PipeName::retireLocked() {
    dead = true;
    for (int i = 0; const int f : {listenFd, openFd, waitFd}) reactorRemove(f, reactorIds[i++]);
    struct stat st {};
    // Only our own file: another process may have replaced it after we were thought dead.
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
        unlink(path.c_str());
    }
    // Waiting clients see the name gone, as when the pipe no longer exists.
    for (const int fd : waiters) ::close(fd);
    for (const PendingClient& client : returned) ::close(client.fd);
    waiters.clear();
    returned.clear();
    ::close(listenFd);
    ::close(openFd);
    ::close(waitFd);
    unlockName(path, lockFd);  // after the unlink, so the next owner never loses its fresh file
    listenFd = lockFd = openFd = waitFd = -1;
}

void PipeName::onEvents(std::uint32_t) {
    std::lock_guard lock(mu);
    dispatchLocked();
    armLocked(true);
}

void PipeName::onRequests(bool wait) {
    std::lock_guard lock(mu);
    (wait ? waitsQueued : opensQueued) = true;
    dispatchLocked();
    armLocked(true);
}

std::shared_ptr<PipeSocket> PipeHandle::pipeSocket(DWORD& error) {
    if (!server) {
        if (!clientSocket) error = ERROR_INVALID_HANDLE;
        return clientSocket;
    }
    std::lock_guard lock(name->mu);
    // A client that has connected is this instance's even before ConnectNamedPipe, as on Windows.
    if (state == State::Listening && !pendingConnect) name->dispatchLocked();
    switch (state) {
        case State::Connected:
            clientTaken = true;
            return serverSocket;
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
        if (clientSocket) clientSocket->close();
        return;
    }
    std::shared_ptr<PipeSocket> connection;
    bool last = false;
    {
        std::lock_guard lock(name->mu);
        state = State::Closed;
        std::erase(name->instances, this);
        if (OVERLAPPED* o = pendingConnect) {
            pendingConnect = nullptr;
            finishOverlapped(*target, o, ERROR_OPERATION_ABORTED, 0, false);
        }
        connection = std::move(serverSocket);
        last = name->instances.empty();
        if (last) {
            name->retireLocked();
        } else if (connection && !clientTaken) {
            // Nobody here has seen this client: it is the next instance's, not dropped.
            const bool emulated = connection->emulatedPeer();
            if (const int fd = connection->detach(); fd >= 0) {
                connection.reset();
                name->handBackLocked({fd, emulated, clientFromSelf});
                name->dispatchLocked();
            }
        }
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
    const bool listening = pipe->state == State::Listening;
    if (listening) pipe->name->dispatchLocked();
    if (pipe->state == State::Listening && pipe->name->acceptShortage != 0) {
        const DWORD error = errnoToError(pipe->name->acceptShortage);
        failOverlapped(o, error);
        return failWith(error);
    }
    if (pipe->state == State::Connected) {
        pipe->clientTaken = true;
        // The client came first; if it has already left, with nothing unread, it came and went.
        // One this very dispatch handed over was seen alive on the way (it is asked no more).
        const bool gone = !listening && pipe->serverSocket->peerGone();
        const DWORD error = gone ? DWORD{ERROR_NO_DATA} : DWORD{ERROR_PIPE_CONNECTED};
        failOverlapped(o, error);
        return failWith(error);
    }
    pipe->pendingConnect = o;
    pipe->connectThread = std::this_thread::get_id();
    pipe->name->armLocked(false);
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
    std::shared_ptr<PipeSocket> connection;
    {
        std::lock_guard lock(pipe->name->mu);
        using State = PipeHandle::State;
        if (pipe->state == State::Closed) return failWith(ERROR_INVALID_HANDLE);
        if (pipe->state == State::Disconnected) return failWith(ERROR_PIPE_NOT_CONNECTED);
        if (OVERLAPPED* o = pipe->pendingConnect) {
            pipe->pendingConnect = nullptr;
            finishOverlapped(*pipe->target, o, ERROR_PIPE_NOT_CONNECTED, 0, false);
        }
        connection = std::move(pipe->serverSocket);
        pipe->state = State::Disconnected;
    }
    if (connection) connection->disconnect();
    return TRUE;
}

}  // extern "C"
