/*
 * Keeps the last error of each thread, translates errno values into Windows codes and supplies the
 * text that FormatMessageW returns. A failure can also carry a reason in words: noteReason parks
 * it, attachReason moves it next to the current error, and lastErrorReason reads it there.
 * SetLastError drops the attached reason, so the code has to be set first and the reason attached
 * after it.
 */
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/testing.hpp"

namespace win32::posix::detail {
namespace {

// Per thread, as on Windows, so a failure in one thread cannot overwrite the code another thread
// is about to read.
thread_local DWORD lastError = 0;
// Kept apart from attached so that a reason noted deep inside a call survives the SetLastError
// calls made on the way out.
thread_local std::string noted;
thread_local std::string attached;

// The table is searched from front to back, so rows need no order, but each code should appear
// once: the first match wins.
struct Message {
    DWORD code;
    const wchar_t* text;
};

// The English texts of Windows, letter for letter, with the CR LF that FormatMessageW keeps.
constexpr Message kMessages[] = {
    {0, L"The operation completed successfully.\r\n"},
    {1, L"Incorrect function.\r\n"},
    {2, L"The system cannot find the file specified.\r\n"},
    {3, L"The system cannot find the path specified.\r\n"},
    {4, L"The system cannot open the file.\r\n"},
    {5, L"Access is denied.\r\n"},
    {6, L"The handle is invalid.\r\n"},
    {8, L"Not enough memory resources are available to process this command.\r\n"},
    {14, L"Not enough storage is available to complete this operation.\r\n"},
    {19, L"The media is write protected.\r\n"},
    {50, L"The request is not supported.\r\n"},
    {87, L"The parameter is incorrect.\r\n"},
    {109, L"The pipe has been ended.\r\n"},
    {112, L"There is not enough space on the disk.\r\n"},
    {121, L"The semaphore timeout period has expired.\r\n"},
    {122, L"The data area passed to a system call is too small.\r\n"},
    {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, L"The specified module could not be found.\r\n"},
    {127, L"The specified procedure could not be found.\r\n"},
    {161, L"The specified path is invalid.\r\n"},
    {183, L"Cannot create a file when that file already exists.\r\n"},
    {203, L"The system could not find the environment option that was entered.\r\n"},
    {231, L"All pipe instances are busy.\r\n"},
    {232, L"The pipe is being closed.\r\n"},
    {233, L"No process is on the other end of the pipe.\r\n"},
    {234, L"More data is available.\r\n"},
    {258, L"The wait operation timed out.\r\n"},
    {535, L"There is a process on other end of the pipe.\r\n"},
    {536, L"Waiting for a process to open the other end of the pipe.\r\n"},
    {995,
     L"The I/O operation has been aborted because of either a thread exit or an application "
     L"request.\r\n"},
    {996, L"Overlapped I/O event is not in a signaled state.\r\n"},
    {997, L"Overlapped I/O operation is in progress.\r\n"},
    {1004, L"Invalid flags.\r\n"},
    {1117, L"The request could not be performed because of an I/O device error.\r\n"},
    {1168, L"Element not found.\r\n"},
    {1450, L"Insufficient system resources exist to complete the requested service.\r\n"},
    {1336, L"The access control list (ACL) structure is invalid.\r\n"},
    {1337, L"The security ID structure is invalid.\r\n"},
    {1305, L"The revision level is unknown.\r\n"},
    {1338, L"The security descriptor structure is invalid.\r\n"},
};

}  // namespace

void noteReason(std::string reason) {
    noted = std::move(reason);
}

void attachReason() {
    attached = std::move(noted);
    // A moved-from string has unspecified contents, so it is emptied here; otherwise the next
    // attachReason could repeat an old reason. With nothing noted, attaching leaves an empty
    // reason.
    noted.clear();
}

// The reference is to the calling thread's own string, which the next SetLastError or attachReason
// on that thread changes. Copy it to keep it longer.
const std::string& lastErrorReason() {
    return attached;
}

// Returns a string literal that the caller must not free, or nullptr for a code without a row: 5
// gives the access denied text, 7 gives nullptr.
const wchar_t* systemMessage(DWORD code) {
    for (const Message& m : kMessages) {
        if (m.code == code) return m.text;
    }
    return nullptr;
}

// Several errno values share one Windows code, so the result cannot be mapped back. It only
// returns the code; setting the last error is left to the caller.
DWORD errnoToError(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        case ENXIO:
        case ENODEV:
        // A socket file whose listener is gone refuses connections, so a dead pipe looks the same
        // to a client as one that does not exist.
        case ECONNREFUSED:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        // Resources keep their cause, so the failure line says what to fix.
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
        case ENOBUFS:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EIO:
            return ERROR_IO_DEVICE;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        // Binding to a path that already exists gives EADDRINUSE, so a name already taken is
        // reported as access denied.
        case EADDRINUSE:
            return ERROR_ACCESS_DENIED;
        case EBADF:
        case ENOTSOCK:
            return ERROR_INVALID_HANDLE;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        // Writing to a peer that has closed gives 232, the pipe is being closed; a reset
        // connection below gives 109, the pipe has been ended.
        case EPIPE:
            return ERROR_NO_DATA;
        case ECONNRESET:
        case ECONNABORTED:
            return ERROR_BROKEN_PIPE;
        case ENOTCONN:
            return ERROR_PIPE_NOT_CONNECTED;
        // On Linux a non-blocking connect to a Unix socket with a full backlog fails with EAGAIN,
        // which matches a pipe with no free instance.
        case EAGAIN:
            return ERROR_PIPE_BUSY;
        case ETIMEDOUT:
            return ERROR_SEM_TIMEOUT;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case EMSGSIZE:
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EPROTOTYPE:
        case EOPNOTSUPP:
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            return ERROR_NOT_SUPPORTED;
        // An unlisted errno still becomes an error, never ERROR_SUCCESS.
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

}  // namespace win32::posix::detail

namespace win32::posix::testing {

unsigned long errorOfErrno(int err) {
    return detail::errnoToError(err);
}

}  // namespace win32::posix::testing

using win32::posix::detail::systemMessage;

extern "C" {

DWORD WINAPI GetLastError() {
    return win32::posix::detail::lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    win32::posix::detail::lastError = dwErrCode;
    // Done even when the same code is set again, so an old reason cannot be read as the cause of a
    // newer error.
    win32::posix::detail::attached.clear();
}

// Handles system messages only; the source, language and arguments are ignored. Returns the length
// in characters without the terminating null, or 0 with the last error set.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, void* Arguments) {
    // The buffer is needed in allocating mode too, because there it is the address of the pointer
    // that receives the new block.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const wchar_t* text = systemMessage(dwMessageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::size_t length = std::wcslen(text);
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Taken from LocalAlloc because callers of this mode release the text with LocalFree.
        // nSize plays no part in this branch.
        auto* copy = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(wchar_t)));
        if (copy == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::wmemcpy(copy, text, length + 1);
        *reinterpret_cast<LPWSTR*>(lpBuffer) = copy;
        return static_cast<DWORD>(length);
    }
    // Room for the terminating null is required: the text for code 5 has 19 characters with its CR
    // LF, so nSize 19 fails and 20 succeeds.
    if (nSize < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(lpBuffer, text, length + 1);
    return static_cast<DWORD>(length);
}

}  // extern "C"
