#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/posix/detail/admission.hpp"
#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/names.hpp"
#include "platform/win32/posix/detail/ownership.hpp"
#include "platform/win32/posix/detail/pipe.hpp"

namespace win32::posix::detail {
namespace {

// What NMPWAIT_USE_DEFAULT_WAIT waits: the default of a pipe created with time-out 0.
constexpr DWORD kDefaultWaitMs = 50;

// A connection to a server that is no pipe of this emulation, made by a successful
// WaitNamedPipeW (a plain socket's queue tells that it listens only by taking the connection),
// handed to the next CreateFileW of the same name on the same thread.
struct Reserved {
    std::string path;
    int fd = -1;
    bool message = false;

    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        path.clear();
    }
    ~Reserved() { drop(); }
};

thread_local Reserved reserved;

// A socket file that no pipe of this emulation serves: connected as any Unix client would, and
// kept only when the server is trusted (ownership.hpp), before a byte is sent.
int connectForeign(const std::string& path, const base::Deadline& deadline, bool wait,
                   bool& message, DWORD& error) {
    const int fd = connectSocketFile(path, deadline, wait, message, error);
    if (fd < 0) return -1;
    error = checkServer(fd, path);
    if (error == ERROR_SUCCESS) return fd;
    ::close(fd);
    return -1;
}

// The path of a name a client may go through: none, with the error, for a malformed name or a
// namespace directory this process does not trust.
std::optional<std::string> clientPath(LPCWSTR name, DWORD malformed, DWORD& error) {
    bool inNamespace = false;
    std::optional<std::string> path = socketPathFor(name, &inNamespace);
    error = path ? (inNamespace ? checkPipeDirectory() : DWORD{ERROR_SUCCESS}) : malformed;
    if (error != ERROR_SUCCESS) return std::nullopt;
    return path;
}

// An instance from this emulation's server, or, where the socket file has none, a connection as
// any Unix client makes. A server of this emulation listens for requests before its socket file
// does, so a plain connect that succeeds after a refused request asks once more: a server that
// was still starting when it was first asked answers now, and only a foreign one keeps the plain
// connection (and is known as foreign from then on). Every step of a wait ends by its one
// deadline; an open does not wait for an instance, and takes none.
int openInstance(const std::string& path, bool wait, const base::Deadline& deadline, bool& message,
                 bool& emulated, DWORD& error) {
    Server server = Server::Emulated;
    int fd = requestInstance(path, wait, deadline, message, server, error);
    emulated = server == Server::Emulated;
    if (emulated) return fd;
    const int plain = connectForeign(path, deadline, wait, message, error);
    if (plain < 0 || server == Server::KnownForeign) return plain;
    fd = requestInstance(path, wait, deadline, message, server, error, true);
    if (server != Server::Emulated) return plain;
    ::close(plain);
    emulated = true;
    return fd;
}

}  // namespace

int connectSocketFile(const std::string& path, const base::Deadline& deadline, bool wait,
                      bool& message, DWORD& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
    // The file does not tell its socket kind: byte pipes are streams, message pipes seqpacket.
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = errnoToError(errno);
            return -1;
        }
        const auto* address = reinterpret_cast<const sockaddr*>(&addr);
        int rc = connect(fd, address, sizeof(addr));
        // A full queue: a wait lets the kernel wake it when there is room.
        if (rc != 0 && errno == EAGAIN && wait)
            rc = connectBlocking(fd, address, sizeof(addr), deadline);
        if (rc == 0) {
            message = type == SOCK_SEQPACKET;
            return fd;
        }
        const int err = errno;
        ::close(fd);
        if (err == EPROTOTYPE) continue;
        switch (err) {
            case ENOENT:
            case ECONNREFUSED:
                error = ERROR_FILE_NOT_FOUND;
                break;
            case EAGAIN:
            case EINPROGRESS:
                error = wait ? ERROR_SEM_TIMEOUT : ERROR_PIPE_BUSY;
                break;
            case ENOTDIR:
                error = ERROR_PATH_NOT_FOUND;
                break;
            default:
                error = errnoToError(err);
                break;
        }
        return -1;
    }
    error = ERROR_FILE_NOT_FOUND;  // a socket, but of neither pipe kind
    return -1;
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

BOOL WINAPI WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
    DWORD error = ERROR_SUCCESS;
    const std::optional<std::string> path = clientPath(lpNamedPipeName, ERROR_BAD_PATHNAME, error);
    if (!path) return failWith(error);
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return failWith(ERROR_FILE_NOT_FOUND);
    }
    DWORD timeoutMs = nTimeOut;
    if (nTimeOut == NMPWAIT_USE_DEFAULT_WAIT) timeoutMs = kDefaultWaitMs;
    if (nTimeOut == NMPWAIT_WAIT_FOREVER) timeoutMs = INFINITE;
    bool message = false;
    bool emulated = false;
    // This emulation's server holds the request until an instance is free and then answers it,
    // leaving the instance free for whoever opens it, as on Windows; any other server is a plain
    // socket whose queue the connect waits for.
    const int fd =
        openInstance(*path, true, base::Deadline::afterWin32(timeoutMs), message, emulated, error);
    if (fd < 0) return failWith(error);
    if (emulated) {
        ::close(fd);
        return TRUE;
    }
    reserved.drop();
    reserved.path = *path;
    reserved.fd = fd;
    reserved.message = message;
    return TRUE;
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    retryParkedDrains();
    // Only pipes exist here; a malformed pipe name gets what Windows gives for bad syntax.
    DWORD error = ERROR_SUCCESS;
    const std::optional<std::string> path = clientPath(lpFileName, ERROR_INVALID_NAME, error);
    if (!path) return failHandle(error, INVALID_HANDLE_VALUE);
    if (dwCreationDisposition != OPEN_EXISTING) {
        return failHandle(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    int fd = -1;
    bool message = false;
    bool emulated = false;
    if (reserved.fd >= 0 && reserved.path == *path) {
        fd = reserved.fd;
        message = reserved.message;
        reserved.fd = -1;
        reserved.path.clear();
    } else {
        fd = openInstance(*path, false, base::Deadline(), message, emulated, error);
        if (fd < 0) return failHandle(error, INVALID_HANDLE_VALUE);
    }
    auto client = std::make_shared<PipeHandle>();
    client->server = false;
    client->access = dwDesiredAccess;
    client->clientSocket = PipeSocket::open(fd, message, false, false, emulated, client->target);
    return insertHandle(client);
}

}  // extern "C"
