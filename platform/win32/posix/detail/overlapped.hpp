// The life of one overlapped operation: issue, completion (status, event, packet) and waiting.
#pragma once

#include "platform/win32/posix/detail/completion_port.hpp"

namespace win32::posix::detail {

// Marks the record pending and resets its event, as Windows does when an operation is issued.
void beginOverlapped(OVERLAPPED* overlapped);

// Completes the operation: stores the status and count, signals its event and posts a packet to
// the target's port. `immediate` tells an operation that finished inside its issuing call. The
// record is not touched after its status is stored: its owner may reuse it at once.
void finishOverlapped(CompletionTarget& target, OVERLAPPED* overlapped, DWORD error, DWORD bytes,
                      bool immediate);

// Stores a failure of the issuing call itself: no event, no packet.
void failOverlapped(OVERLAPPED* overlapped, DWORD error);

// Blocks until the operation is no longer pending.
void waitOverlapped(OVERLAPPED* overlapped);

bool overlappedPending(const OVERLAPPED* overlapped);
// The Win32 code of a finished operation (0 for success).
DWORD overlappedError(const OVERLAPPED* overlapped);
DWORD overlappedBytes(const OVERLAPPED* overlapped);

}  // namespace win32::posix::detail
