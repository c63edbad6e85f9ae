// Last-error plumbing and errno translation.
#pragma once

#include <string>

#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

// Notes why the call under way is refused (who owns what it met), for the last error the call is
// about to set: failWith and failHandle attach it, SetLastError forgets it.
void noteReason(std::string reason);
void attachReason();
// The reason attached to the thread's last error, or empty text.
const std::string& lastErrorReason();

// Sets the thread's last error and returns FALSE, the usual failure of a BOOL procedure.
inline BOOL failWith(DWORD code) {
    SetLastError(code);
    attachReason();
    return FALSE;
}

// Sets the thread's last error and returns a failed handle of the given kind.
inline HANDLE failHandle(DWORD code, HANDLE failed) {
    SetLastError(code);
    attachReason();
    return failed;
}

// The Win32 code for an errno value of a file or socket call.
DWORD errnoToError(int err);

// The Windows English text of a code, ending in CR LF, or nullptr when the code has none.
const wchar_t* systemMessage(DWORD code);

}  // namespace win32::posix::detail
