#include "platform/win32/posix/detail/admission.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/ownership.hpp"
#include "platform/win32/posix/detail/pipe.hpp"
#include "platform/win32/posix/testing.hpp"

namespace win32::posix::detail {

AbstractAddress abstractAddress(AbstractKind kind, const std::string& path,
                                const std::string& key) {
    const char* prefix = kind == AbstractKind::Open ? "mdp-pipe-open" : "mdp-pipe-wait";
    const std::string keyed = key + ":" + path;
    std::string name = std::string(prefix) + ":" + keyed;
    AbstractAddress a;
    a.addr.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(a.addr.sun_path)) {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : keyed) hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
        name = std::string(prefix) + "#" + hex;
    }
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

DWORD publishKey(const std::string& path) {
    std::uint64_t random[2];
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
        return errnoToError(errno);
    }
    // In the modification time, which nothing else changes on a socket file: a plain client's
    // connect updates its access time.
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(random[0] % 0x7fffffffu);
    times[1].tv_nsec = static_cast<long>(random[1] % 1'000'000'000u);
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return errnoToError(errno);
    }
    return ERROR_SUCCESS;
}

std::string keyOf(const struct stat& st) {
    // As the file system keeps it: one with coarser times holds a shorter key.
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

bool sendAnswer(int fd, char answer) {
    ssize_t n;
    do {
        n = send(fd, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool clientLeft(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP))) return false;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

int millisecondsLeft(const base::Deadline& deadline) {
    if (deadline.none()) return -1;
    const auto left = deadline.left();
    if (left <= left.zero()) return 0;
    // Rounded up, so a wait never ends before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

namespace {

// How long an open waits for the server's answer before it takes the server for busy.
constexpr std::chrono::milliseconds kOpenAnswer(100);

DWORD statError(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        default:
            return errnoToError(err);
    }
}

}  // namespace

int connectBlocking(int fd, const sockaddr* addr, socklen_t length,
                    const base::Deadline& deadline) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int rc;
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            errno = EAGAIN;
            rc = -1;
            break;
        }
        timeval tv{};  // zero: no limit
        if (left > 0) {
            tv.tv_sec = left / 1000;
            tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
        }
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        rc = connect(fd, addr, length);
        if (rc == 0 || errno != EINTR) break;
    }
    const int err = errno;
    fcntl(fd, F_SETFL, flags);
    errno = err;
    return rc;
}

namespace {

// Connects to the server's open or wait socket; -1 with `foreign` when there is none.
int connectAdmission(const std::string& path, const std::string& key, bool wait,
                     const base::Deadline& deadline, bool& message, bool& foreign, DWORD& error) {
    const AbstractAddress a =
        abstractAddress(wait ? AbstractKind::Wait : AbstractKind::Open, path, key);
    // An abstract name is bound per socket kind: byte pipes are streams, message pipes seqpacket.
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = errnoToError(errno);
            return -1;
        }
        int rc = connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length);
        // The server takes requests off its queue at once; a wait for room in a full one is
        // left to the kernel.
        if (rc != 0 && (errno == EINTR || errno == EAGAIN) && wait) {
            rc =
                connectBlocking(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length, deadline);
        }
        if (rc == 0) {
            message = type == SOCK_SEQPACKET;
            return fd;
        }
        const int err = errno;
        ::close(fd);
        if (err == ECONNREFUSED || err == ENOENT) continue;
        error = err == EAGAIN ? (wait ? DWORD{ERROR_SEM_TIMEOUT} : DWORD{ERROR_PIPE_BUSY})
                              : errnoToError(err);
        return -1;
    }
    foreign = true;
    return -1;
}

// Socket files served by no pipe of this emulation, by path and by what the file is.
class ForeignFiles {
  public:
    bool known(const std::string& path, const struct stat& st) {
        std::lock_guard lock(mu_);
        auto it = files_.find(path);
        return it != files_.end() && it->second == identity(st);
    }
    void remember(const std::string& path, const struct stat& st) {
        std::lock_guard lock(mu_);
        if (files_.size() >= kMostFiles) files_.clear();  // a process dials a few names
        files_[path] = identity(st);
    }

  private:
    static constexpr size_t kMostFiles = 64;
    static std::string identity(const struct stat& st) {
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + keyOf(st);
    }
    std::mutex mu_;
    std::map<std::string, std::string> files_;
};

ForeignFiles& foreignFiles() {
    static auto* files = new ForeignFiles;
    return *files;
}

}  // namespace

int requestInstance(const std::string& path, bool wait, const base::Deadline& deadline,
                    bool& message, Server& server, DWORD& error, bool plainListens) {
    server = Server::Emulated;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        error = statError(errno);
        return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    if (!trustedOwner(st.st_uid)) {
        error = refuseOwner("the socket file " + path, st.st_uid);
        return -1;
    }
    if (!plainListens && foreignFiles().known(path, st)) {
        server = Server::KnownForeign;
        return -1;
    }
    bool foreign = false;
    int fd = connectAdmission(path, keyOf(st), wait, deadline, message, foreign, error);
    // Only the owner of the socket file speaks for it: a name bound by anybody else is ignored.
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (fd >= 0 &&
        (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != st.st_uid)) {
        ::close(fd);
        fd = -1;
        foreign = true;
    }
    if (foreign) {
        server = Server::Foreign;
        if (plainListens) foreignFiles().remember(path, st);
    }
    if (fd < 0) return -1;
    // A request to this process itself is answered here, on the asking thread: a listener's
    // claim of its first instance never waits for the reactor, and a server of ours that
    // cannot take the request (no descriptor left) says so with its cause.
    if (cred.pid == thisProcess()) {
        if (const DWORD own = answerOwnRequests(path); own != ERROR_SUCCESS) {
            ::close(fd);
            error = own;
            return -1;
        }
    }
    // A live server answers an open at once; one that is stopped or short of descriptors does
    // not, and an open has no time-out of its own: after a moment it is busy, as a server with
    // no instance free, and a dial goes on to wait with its own deadline.
    const base::Deadline answerBy = wait ? deadline : base::Deadline::after(kOpenAnswer);
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, millisecondsLeft(answerBy)) < 0 && errno == EINTR) {
    }
    // Read even after the time-out: an instance handed over just then is taken, not wasted.
    char answer = 0;
    ssize_t got;
    do {
        got = recv(fd, &answer, 1, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ::close(fd);
        error = wait ? DWORD{ERROR_SEM_TIMEOUT} : DWORD{ERROR_PIPE_BUSY};
        return -1;
    }
    if (got == 1 && answer == kAdmitted) return fd;
    ::close(fd);
    // No answer: the last instance closed while the request waited.
    error = got != 1            ? DWORD{ERROR_FILE_NOT_FOUND}
            : answer == kDenied ? DWORD{ERROR_ACCESS_DENIED}
                                : DWORD{ERROR_PIPE_BUSY};
    return -1;
}

}  // namespace win32::posix::detail

namespace win32::posix::testing {

int listenWhereOpensAreAsked(const std::string& socketPath) {
    struct stat st {};
    if (lstat(socketPath.c_str(), &st) != 0) return -1;
    const detail::AbstractAddress a =
        detail::abstractAddress(detail::AbstractKind::Open, socketPath, detail::keyOf(st));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0 || listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace win32::posix::testing
