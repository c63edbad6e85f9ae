// Pipe handles: server instances grouped by name, and client ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/deadline.hpp"
#include "platform/win32/posix/detail/pipe_socket.hpp"
#include "platform/win32/posix/detail/security.hpp"
#include "platform/win32/posix/detail/unique_fd.hpp"

namespace win32::posix::detail {

class PipeName;

class PipeHandle : public Object {
  public:
    enum class State { Listening, Connected, Disconnected, Closed };

    bool server = false;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    const std::shared_ptr<CompletionTarget> target = std::make_shared<CompletionTarget>();

    // Client end: fixed at creation.
    std::shared_ptr<PipeSocket> clientSocket;

    // Server instance: guarded by the name's mutex.
    std::shared_ptr<PipeName> name;
    State state = State::Listening;
    std::shared_ptr<PipeSocket> serverSocket;
    // The server has taken its client (a connect saw it, or I/O used it): until then a close
    // hands the client on to another instance.
    bool clientTaken = false;
    // The client is this process itself; a claim never displaces such a client.
    bool clientFromSelf = false;
    OVERLAPPED* pendingConnect = nullptr;
    std::thread::id connectThread;
    bool readModeMessage = false;
    DWORD outBufferSize = 0;
    DWORD inBufferSize = 0;

    // The connection, or nothing with the Win32 code that I/O on this handle gets now.
    std::shared_ptr<PipeSocket> pipeSocket(DWORD& error);
    void close() override;
};

// A client's connection before an instance has taken it; `emulated`: it came through the open
// socket, so its peer is this emulation; `self`: the client is this process.
struct PendingClient {
    UniqueFd fd;
    bool emulated = false;
    bool self = false;
};

// One socket file bound and listening in this process, and its instances in creation order.
// Clients of this emulation ask for an instance on the open socket and are answered before they
// count as opened, or wait on the wait socket until one is free; plain Unix clients connect to
// the socket file and wait in its queue.
class PipeName : public Reactive, public std::enable_shared_from_this<PipeName> {
  public:
    std::mutex mu;
    std::string path;
    bool message = false;
    DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
    AccessPolicy policy;
    std::vector<PipeHandle*> instances;
    bool dead = false;

    // The name's own: retireLocked closes them, the lock through unlockName; a name whose
    // creation fails closes them as it goes.
    UniqueFd listenFd;
    UniqueFd lockFd;
    UniqueFd openFd;
    UniqueFd waitFd;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t reactorIds[3] = {0, 0, 0};
    bool listenArmed = false;  // the socket file's queue wakes the reactor
    // The request sockets may hold a request nobody answered yet.
    bool opensQueued = true;
    bool waitsQueued = true;
    // What the reactor holds for each request socket, so an event says which one stirred.
    std::shared_ptr<Reactive> requestWatches[2];
    std::deque<UniqueFd> waiters;        // admitted wait requests holding for a free instance
    std::deque<PendingClient> returned;  // clients of instances closed before they took them

    // Hands waiting clients to listening instances, oldest instance first, and answers new
    // requests; peers the policy does not admit are refused here and never reach an instance.
    void dispatchLocked();
    // An instance closed before it took its client: the client goes to the next instance.
    void handBackLocked(PendingClient client);
    // Arms the socket file's queue while an instance waits in ConnectNamedPipe: any other time
    // its clients are taken by whoever frees or asks for an instance, in that thread. Disarming
    // waits for a wake-up with no such instance, so a busy server keeps it armed for free.
    void armLocked(bool disarm);
    // The last instance is gone: stop listening and remove the socket file if still ours.
    void retireLocked();
    // The socket file's queue stirred.
    void onEvents(std::uint32_t events) override;
    // A request socket stirred: the wait socket's, or the open socket's.
    void onRequests(bool wait);

  private:
    PipeHandle* freeInstanceLocked();
    void connectLocked(PipeHandle* instance, PendingClient client);
    // Instances are free: as many waiting requests are told so, and none takes one.
    void releaseWaitersLocked();
    struct Peer {
        bool admitted;
        bool self;
    };
    // Whether the descriptor lets the peer in, and whether it is this process: one read of its
    // credentials.
    Peer peerOf(int fd) const;
    PipeHandle* instanceForSelfLocked();
    PendingClient nextForeignLocked();
    void answerRequestsLocked(int fd, bool wait);

  public:
    // The errno of the last dispatch's accept that found a client waiting but no descriptor or
    // memory to take it with; 0 when there was none.
    int acceptShortage = 0;
};

// Binds a name, or fails with a Win32 code (ERROR_ACCESS_DENIED while another live listener
// holds it).
std::shared_ptr<PipeName> bindPipeName(const std::string& path, bool message, DWORD maxInstances,
                                       const AccessPolicy& policy, DWORD& error);
void forgetPipeName(const PipeName* name);

// Answers the requests waiting for a name this process serves, on the calling thread: its
// own opens need no other thread. ERROR_SUCCESS, or why a request could not be taken (the
// process is out of descriptors or memory).
DWORD answerOwnRequests(const std::string& path);

// The pipe of a handle, or nothing with ERROR_INVALID_HANDLE set.
std::shared_ptr<PipeHandle> findPipe(HANDLE handle);

// Opens a connection to a socket file: socket kind tried in turn, non-blocking. With `wait` the
// connect waits in the kernel for room in the backlog until the deadline.
int connectSocketFile(const std::string& path, const base::Deadline& deadline, bool wait,
                      bool& message, DWORD& error);

}  // namespace win32::posix::detail
