// The Windows error that each errno value of the emulation's system calls becomes, and its
// English text: a resource that ran out is named as such, never as a refusal or a bad call.
#include <cerrno>
#include <string>

#include "platform/win32/text.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
namespace {

// Checks a fixed table of errno values in two independent steps: the error code each one maps to,
// and the message text of that code. One loop walks the rows, with no pipe, socket or state kept
// between them, so their order is free. A mapping is covered only once it has a row here.
struct ErrnoCase {
    int err;
    DWORD code;
    // Compared in full, so punctuation counts. Rows with the same code must repeat the same text,
    // since the lookup sees only the code: EINVAL and EMSGSIZE both expect "The parameter is
    // incorrect."
    const char* text;
};

// Many errno values share one code, so the mapping can't be reversed. Some rows follow from Unix
// sockets: connecting to a socket file nobody listens on gives ECONNREFUSED, here a name not
// found, and a non-blocking connect to a full queue gives EAGAIN, here a busy pipe.
const ErrnoCase kErrnoCases[] = {
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command."},
    {ENOBUFS, ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command."},
    {ENOSPC, ERROR_DISK_FULL, "There is not enough space on the disk."},
    {EDQUOT, ERROR_DISK_FULL, "There is not enough space on the disk."},
    {EIO, ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {EROFS, ERROR_WRITE_PROTECT, "The media is write protected."},
    {ENOENT, ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ECONNREFUSED, ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ENXIO, ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ENOTDIR, ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ELOOP, ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {EACCES, ERROR_ACCESS_DENIED, "Access is denied."},
    {EPERM, ERROR_ACCESS_DENIED, "Access is denied."},
    {EADDRINUSE, ERROR_ACCESS_DENIED, "Access is denied."},
    {EBADF, ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ENOTSOCK, ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ENAMETOOLONG, ERROR_INVALID_NAME,
     "The filename, directory name, or volume label syntax is incorrect."},
    {EPIPE, ERROR_NO_DATA, "The pipe is being closed."},
    {ECONNRESET, ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ECONNABORTED, ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ENOTCONN, ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {EAGAIN, ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ETIMEDOUT, ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ECANCELED, ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {EINVAL, ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {EMSGSIZE, ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {EPROTOTYPE, ERROR_NOT_SUPPORTED, "The request is not supported."},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED, "The request is not supported."},
};

TEST(Win32PosixErrors, EveryErrnoBecomesTheWindowsErrorOfItsCause) {
    for (const ErrnoCase& c : kErrnoCases) {
        // The glibc call returns null for a number it doesn't know, which std::string can't take,
        // so each row needs a real errno.
        SCOPED_TRACE(std::string(strerrorname_np(c.err)));
        EXPECT_EQ(win32::posix::testing::errorOfErrno(c.err), c.code);
        // Looks up the expected code, not the mapped one, so a wrong mapping doesn't also fail
        // here.
        EXPECT_EQ(win32::errorText(c.code), c.text);
    }
}

}  // namespace
}  // namespace win32_test
