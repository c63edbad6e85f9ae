#include "platform/win32/posix/detail/ownership.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/win32/posix/detail/errors.hpp"

namespace win32::posix::detail {
namespace {

// Upper case: a \\.\pipe\ name is folded to lower case, so no pipe name maps to a lock file.
constexpr const char* kLockSuffix = ".LOCK";

}  // namespace

bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

DWORD refuseOwner(const std::string& subject, uid_t owner) {
    noteReason(subject + " is owned by user " + std::to_string(owner));
    return ERROR_ACCESS_DENIED;
}

DWORD checkServer(int fd, const std::string& path) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errnoToError(errno);
    if (trustedOwner(cred.uid)) return ERROR_SUCCESS;
    noteReason("the server of " + path + " runs as user " + std::to_string(cred.uid));
    return ERROR_ACCESS_DENIED;
}

namespace {
std::atomic<pid_t> knownPid{0};
}  // namespace

pid_t thisProcess() {
    pid_t pid = knownPid.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    static const int forgetInChild =
        pthread_atfork(nullptr, nullptr, [] { knownPid.store(0, std::memory_order_relaxed); });
    (void)forgetInChild;
    pid = getpid();
    knownPid.store(pid, std::memory_order_relaxed);
    return pid;
}

int lockName(const std::string& path, DWORD& error) {
    const std::string lock = path + kLockSuffix;
    for (;;) {
        // Owner only, whatever the umask: nobody else may open it, let alone lock it.
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd < 0) {
            const int err = errno;
            // Another user's file (or link) in the way is refused by name; a lock file of root's
            // that this user cannot open is held, or was left, by root.
            if (lstat(lock.c_str(), &st) == 0 && !trustedOwner(st.st_uid)) {
                error = refuseOwner("the lock file " + lock, st.st_uid);
            } else {
                error = err == ELOOP ? DWORD{ERROR_ACCESS_DENIED} : errnoToError(err);
            }
            return -1;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwner(st.st_uid)) {
            error = S_ISREG(st.st_mode) ? refuseOwner("the lock file " + lock, st.st_uid)
                                        : DWORD{ERROR_ACCESS_DENIED};
            ::close(fd);
            return -1;
        }
        if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
            error = errnoToError(errno);
            ::close(fd);
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            error = err == EWOULDBLOCK ? DWORD{ERROR_ACCESS_DENIED} : errnoToError(err);
            return -1;
        }
        // The previous holder removes its file as it leaves: a lock taken on a file that is no
        // longer there holds nothing, so take the one there now.
        struct stat now {};
        if (lstat(lock.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            return fd;
        }
        ::close(fd);
    }
}

void unlockName(const std::string& path, int fd) {
    if (fd < 0) return;
    unlink((path + kLockSuffix).c_str());
    ::close(fd);
}

}  // namespace win32::posix::detail
