/*
 * Turns Win32 codes into error values and back. Failing calls go through lastError, which reads
 * the thread's code and builds the value, and callers later branch on errorCode rather than on the
 * text.
 */
#include "common/namedpipes/system_error.hpp"

#include <memory>

#include "platform/win32/text.hpp"

namespace namedpipes {

SystemError::SystemError(DWORD code) : code_(code), text_(win32::errorText(code)) {}

// The local static is built once, on first use, and C++ makes that safe between threads.
const base::Error& errIoPending() {
    static const base::Error err(std::make_shared<SystemError>(ERROR_IO_PENDING));
    return err;
}

const base::Error& errInvalidArgument() {
    static const base::Error err(std::make_shared<SystemError>(ERROR_INVALID_PARAMETER));
    return err;
}

base::Error systemError(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return {};
        case ERROR_IO_PENDING:
            return errIoPending();
        case ERROR_INVALID_PARAMETER:
            return errInvalidArgument();
        default:
            return base::Error(std::make_shared<SystemError>(code));
    }
}

// The code is read first, because the calls after it may change the thread's last error.
base::Error lastError() {
    const DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) return errInvalidArgument();
    const std::string detail = win32::lastErrorDetail();
    if (detail.empty()) return systemError(code);
    // A detail needs a value of its own, as the preallocated ones carry only the system's text;
    // errorCode still finds the code.
    return base::Error(
        std::make_shared<SystemError>(code, win32::errorText(code) + " (" + detail + ")"));
}

DWORD errorCode(const base::Error& err) {
    const SystemError* e = err.as<SystemError>();
    return e ? e->code() : 0;
}

// An error without a system code counts as 0 and so gives false.
bool shortOfResources(const base::Error& err) {
    switch (errorCode(err)) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_DISK_FULL:
            return true;
        default:
            return false;
    }
}

}  // namespace namedpipes
