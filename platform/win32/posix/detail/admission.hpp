// How a client of this emulation gets an instance: besides its socket file, a listening name
// answers on two abstract sockets derived from the path and a key, one for opens and one for
// waits, with one byte before the connection counts as opened. The key is random and published
// as the socket file's modification time, which only the file's owner (or root) can set: nobody can
// bind these names before the server does, so no other user can block a name through them.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>

#include "platform/base/deadline.hpp"
#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

// The abstract socket names of a path.
enum class AbstractKind { Open, Wait };

struct AbstractAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
};
AbstractAddress abstractAddress(AbstractKind kind, const std::string& path, const std::string& key);

// Gives the socket file at `path` a new random key; ERROR_SUCCESS or the Win32 code.
DWORD publishKey(const std::string& path);
// The key a socket file carries.
std::string keyOf(const struct stat& st);

// The server's one-byte answers.
constexpr char kAdmitted = 'A';
constexpr char kBusy = 'B';
constexpr char kDenied = 'D';

// Sends an answer; false when the client has already gone.
bool sendAnswer(int fd, char answer);

// The client has closed and left nothing to read.
bool clientLeft(int fd);

// Milliseconds until the deadline for poll(): -1 without one, 0 once it has passed.
int millisecondsLeft(const base::Deadline& deadline);

// A connect that waits in the kernel for room in the listener's queue until the deadline, which
// interrupting signals leave unchanged. The socket's blocking mode is restored.
int connectBlocking(int fd, const sockaddr* addr, socklen_t length, const base::Deadline& deadline);

// Who serves a socket file, as a request for an instance found out.
enum class Server {
    Emulated,
    Foreign,
    KnownForeign,  // remembered from an earlier request: nothing was asked
};

// Asks the server of the socket file at `path` for an instance. Returns the connected socket
// (non-blocking) once an instance has taken it. Without `wait` a busy server answers at once
// (ERROR_PIPE_BUSY); with it the request waits until the deadline (ERROR_SEM_TIMEOUT). Returns
// -1 with `server` foreign when the socket file is not served by this emulation. A socket file
// whose owner this process does not trust (ownership.hpp) is refused before anything is sent.
// `plainListens`: a plain connect to the file has just succeeded, so a refusal now proves the
// server foreign, and the file is remembered as such; later requests to it, while it is the same
// file, are foreign at once, with nothing sent.
int requestInstance(const std::string& path, bool wait, const base::Deadline& deadline,
                    bool& message, Server& server, DWORD& error, bool plainListens = false);

}  // namespace win32::posix::detail
