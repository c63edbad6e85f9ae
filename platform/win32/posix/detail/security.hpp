// Security descriptors: which peers a pipe admits.
#pragma once

#include <sys/types.h>

namespace win32::posix::detail {

struct AccessPolicy {
    bool everyone = false;
    bool root = false;
    bool owner = false;
    uid_t ownerUid = 0;

    bool allows(uid_t uid) const;
    // The socket file's mode: the first gate, before the peer-credential check.
    mode_t fileMode() const { return everyone ? 0666 : 0600; }
};

// The policy of a self-relative descriptor made by this library; without one, the creating user
// and root.
AccessPolicy policyFor(const void* descriptor, uid_t creator);

}  // namespace win32::posix::detail
