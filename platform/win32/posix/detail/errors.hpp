// Last-error plumbing and errno translation.
#pragma once

#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

// Sets the thread's last error and returns FALSE, the usual failure of a BOOL procedure.
inline BOOL failWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Sets the thread's last error and returns a failed handle of the given kind.
inline HANDLE failHandle(DWORD code, HANDLE failed) {
    SetLastError(code);
    return failed;
}

// The Win32 code for an errno value of a file or socket call.
DWORD errnoToError(int err);

// The Windows English text of a code, ending in CR LF, or nullptr when the code has none.
const wchar_t* systemMessage(DWORD code);

}  // namespace win32::posix::detail
