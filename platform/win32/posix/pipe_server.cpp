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
#include <optional>

#include "platform/win32/posix/detail/admission.hpp"
#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/names.hpp"
#include "platform/win32/posix/detail/overlapped.hpp"
#include "platform/win32/posix/detail/ownership.hpp"
#include "platform/win32/posix/detail/pipe.hpp"
#include "platform/win32/posix/detail/unique_fd.hpp"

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

// A socket for the pipe's kind, not yet bound; its descriptor is closed on exec.
UniqueFd newSocket(bool message) {
    return UniqueFd(socket(
        AF_UNIX, (message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// The socket on which this emulation's clients ask for an instance (open) or wait for one.
// A lack of descriptors or memory keeps its own code in `error`.
UniqueFd listenForRequests(AbstractKind kind, const std::string& path, const std::string& key,
                           bool message, DWORD& error) {
    const AbstractAddress a = abstractAddress(kind, path, key);
    UniqueFd fd = newSocket(message);
    if (!fd.valid()) {
        error = errnoToError(errno);
        return {};
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0 ||
        listen(fd.get(), kBacklog) != 0) {
        error = errnoToError(errno);
        return {};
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
    const UniqueFd probe(connectSocketFile(path, base::Deadline(), false, message, error));
    if (probe.valid()) return ERROR_ACCESS_DENIED;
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

// The listening sockets of a name being bound, and its socket file as bound.
struct NameSockets {
    UniqueFd file;  // on the socket file
    UniqueFd open;  // where this emulation's clients ask for an instance
    UniqueFd wait;  // where they wait for one
    struct stat st {};
};

// After the bind: publishes the socket file's key and gives the file its final mode, then
// listens on the request sockets and, last, on the socket file.
DWORD publishAndListen(const std::string& path, bool message, const AccessPolicy& policy,
                       NameSockets& sockets) {
    DWORD error = publishKey(path);
    if (error != ERROR_SUCCESS) return error;
    if (chmod(path.c_str(), policy.fileMode()) != 0 || lstat(path.c_str(), &sockets.st) != 0) {
        return errnoToError(errno);
    }
    const std::string key = keyOf(sockets.st);
    sockets.open = listenForRequests(AbstractKind::Open, path, key, message, error);
    if (!sockets.open.valid()) return error;
    sockets.wait = listenForRequests(AbstractKind::Wait, path, key, message, error);
    if (!sockets.wait.valid()) return error;
    if (listen(sockets.file.get(), kBacklog) != 0) return errnoToError(errno);
    return ERROR_SUCCESS;
}

// Makes the name's socket file and its request sockets, or fails with nothing left behind: no
// descriptor open, and no socket file that this call made.
std::optional<NameSockets> bindSockets(const std::string& path, bool message,
                                       const AccessPolicy& policy, DWORD& error) {
    error = clearStaleSocket(path);
    if (error != ERROR_SUCCESS) return std::nullopt;
    NameSockets sockets;
    sockets.file = newSocket(message);
    if (!sockets.file.valid()) {
        error = errnoToError(errno);
        return std::nullopt;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The file is born with at most the final mode; it only widens after the bind, and nobody
    // can connect before listen.
    fchmod(sockets.file.get(), policy.fileMode());
    if (bind(sockets.file.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = errno == EADDRINUSE ? DWORD{ERROR_ACCESS_DENIED} : errnoToError(errno);
        return std::nullopt;
    }
    error = publishAndListen(path, message, policy, sockets);
    if (error != ERROR_SUCCESS) {
        unlink(path.c_str());  // ours: the caller still holds the name's lock
        return std::nullopt;
    }
    return sockets;
}

// Registers the name's sockets with the reactor: the socket file starts unarmed (armLocked),
// the request sockets are always answered. On failure none stays registered, and the error
// is the refused registration's.
DWORD watchName(const std::shared_ptr<PipeName>& name) {
    const int fds[3] = {name->listenFd.get(), name->openFd.get(), name->waitFd.get()};
    const std::uint32_t events[3] = {EPOLLET, EPOLLIN | EPOLLET, EPOLLIN | EPOLLET};
    const std::weak_ptr<Reactive> targets[3] = {name, name->requestWatches[0],
                                                name->requestWatches[1]};
    std::uint64_t ids[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        ids[i] = reactorAdd(fds[i], events[i], targets[i]);
        if (ids[i] != 0) continue;
        const DWORD error = errnoToError(errno);
        for (int j = 0; j < 3; ++j) reactorRemove(fds[j], ids[j]);
        return error;
    }
    std::lock_guard lock(name->mu);
    std::copy(std::begin(ids), std::end(ids), name->reactorIds);
    return ERROR_SUCCESS;
}

}  // namespace

std::shared_ptr<PipeName> bindPipeName(const std::string& path, bool message, DWORD maxInstances,
                                       const AccessPolicy& policy, DWORD& error) {
    // A live listener of a name, in any process, holds its lock; the kernel frees it with its
    // holder, so a dead process never keeps a name taken.
    UniqueFd lock(lockName(path, error));
    if (!lock.valid()) return nullptr;
    std::optional<NameSockets> sockets = bindSockets(path, message, policy, error);
    if (!sockets) {
        unlockName(path, lock.release());
        return nullptr;
    }
    auto name = std::make_shared<PipeName>();
    name->path = path;
    name->message = message;
    name->maxInstances = maxInstances;
    name->policy = policy;
    name->listenFd = std::move(sockets->file);
    name->lockFd = std::move(lock);
    name->openFd = std::move(sockets->open);
    name->waitFd = std::move(sockets->wait);
    name->dev = sockets->st.st_dev;
    name->ino = sockets->st.st_ino;
    name->requestWatches[0] = std::make_shared<RequestWatch>(name, false);
    name->requestWatches[1] = std::make_shared<RequestWatch>(name, true);
    error = watchName(name);
    if (error != ERROR_SUCCESS) {
        // Nobody would ever answer this name's clients: the creation fails with the cause, and
        // the name's descriptors close with it.
        unlink(path.c_str());
        return nullptr;
    }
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
    instance->serverSocket =
        PipeSocket::open(client.fd.release(), message, instance->readModeMessage, true,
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
        handBackLocked({UniqueFd(fd), emulated, false});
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
        UniqueFd fd(accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (shortOfResources(errno) && hasQueued(listenFd.get())) {
                const int err = errno;
                // Closed connections still waiting for their peers give way first.
                if (!shed && drainsGiveWay()) {
                    shed = true;
                    continue;
                }
                acceptShortage = err;
            }
            return {};
        }
        const Peer peer = peerOf(fd.get());
        if (peer.admitted && !clientLeft(fd.get())) return {std::move(fd), false, peer.self};
    }
}

void PipeName::answerRequestsLocked(int requestFd, bool wait) {
    for (bool shed = false;;) {
        UniqueFd fd(accept4(requestFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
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
        // A request that no instance or wait takes is closed once answered.
        const Peer peer = peerOf(fd.get());
        if (!peer.admitted) {
            sendAnswer(fd.get(), kDenied);
        } else if (wait && freeInstanceLocked()) {
            // A wait takes nothing: the instance stays free for whoever opens it first.
            sendAnswer(fd.get(), kAdmitted);
        } else if (PipeHandle* instance = peer.self ? instanceForSelfLocked() : nullptr) {
            if (sendAnswer(fd.get(), kAdmitted)) {
                connectLocked(instance, {std::move(fd), true, true});
            }
        } else if (PipeHandle* instance = freeInstanceLocked()) {
            if (sendAnswer(fd.get(), kAdmitted)) {
                connectLocked(instance, {std::move(fd), true, peer.self});
            }
        } else if (wait) {
            std::erase_if(waiters, [](const UniqueFd& w) { return clientLeft(w.get()); });
            waiters.push_back(std::move(fd));
        } else {
            sendAnswer(fd.get(), kBusy);
        }
    }
}

void PipeName::dispatchLocked() {
    if (dead) return;
    acceptShortage = 0;
    while (PipeHandle* instance = freeInstanceLocked()) {
        PendingClient client;
        if (!returned.empty()) {
            client = std::move(returned.front());
            returned.pop_front();
            if (clientLeft(client.fd.get())) continue;  // dropped: it closes with `client`
        } else {
            client = nextForeignLocked();
            if (!client.fd.valid()) break;
        }
        connectLocked(instance, std::move(client));
    }
    releaseWaitersLocked();
    // Each request is answered as it comes, so the request sockets hold one only between its
    // arrival and the reactor's next pass; a socket nothing stirred is not looked at.
    if (opensQueued) {
        opensQueued = false;
        answerRequestsLocked(openFd.get(), false);
    }
    if (waitsQueued) {
        waitsQueued = false;
        answerRequestsLocked(waitFd.get(), true);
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
    reactorModify(listenFd.get(), reactorIds[0], want ? EPOLLIN | EPOLLET : EPOLLET);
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
        const UniqueFd waiter = std::move(waiters.front());
        waiters.pop_front();
        if (sendAnswer(waiter.get(), kAdmitted)) --free;  // else it gave up already
    }
}

void PipeName::handBackLocked(PendingClient client) {
    returned.push_front(std::move(client));
}

void PipeName::retireLocked() {
    dead = true;
    for (int i = 0; const int f : {listenFd.get(), openFd.get(), waitFd.get()}) {
        reactorRemove(f, reactorIds[i++]);
    }
    struct stat st {};
    // Only our own file: another process may have replaced it after we were thought dead.
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
        unlink(path.c_str());
    }
    // Waiting clients see the name gone, as when the pipe no longer exists.
    waiters.clear();
    returned.clear();
    listenFd.reset();
    openFd.reset();
    waitFd.reset();
    // After the unlink, so the next owner never loses its fresh file.
    unlockName(path, lockFd.release());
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
                name->handBackLocked({UniqueFd(fd), emulated, clientFromSelf});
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
    retryParkedDrains();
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
