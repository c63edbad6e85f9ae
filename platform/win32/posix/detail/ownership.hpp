// Whom a pipe of this emulation trusts: a client talks only to a server of its own user or root
// (root only to root's), and a server makes room only beside files of those users.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

// The owner of a socket file, a server's credentials or a file in a server's way is this
// process's own user or root; for root, root only.
bool trustedOwner(uid_t owner);

// ERROR_ACCESS_DENIED, with the owner named as the reason (errors.hpp): "<subject> is owned by
// user <owner>".
DWORD refuseOwner(const std::string& subject, uid_t owner);

// The credentials of the server at the other end of a connected socket: ERROR_SUCCESS when
// trusted, else ERROR_ACCESS_DENIED naming the user it runs as.
DWORD checkServer(int fd, const std::string& path);

// This process's id, asked of the kernel once (and once again in a forked child).
pid_t thisProcess();

// A name's lock: a regular file beside its socket file, locked (flock) for as long as a process
// serves the name, so the kernel frees it with its holder. It lives in the name's folder, so only
// users who may create the name at all can take or block it. Returns the locked descriptor, or
// -1 with ERROR_ACCESS_DENIED when another live process holds the name or the file is another
// user's.
int lockName(const std::string& path, DWORD& error);
// Removes the lock file and releases the lock; after the socket file is gone, so the next holder
// never loses its fresh socket file.
void unlockName(const std::string& path, int fd);

}  // namespace win32::posix::detail
