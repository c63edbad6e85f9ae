/*
 * Implements reading, writing, flushing, cancelling and state queries for pipe handles. The
 * transfer calls resolve the handle with findPipe, ask it for its socket and leave the work to
 * that socket. Both cancel calls go through cancelPipe, which covers a pending connect as well as
 * socket operations. The queries answer from what the handle, its name or its socket has stored.
 */
#include <thread>

#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/overlapped.hpp"
#include "platform/win32/posix/detail/pipe.hpp"

namespace win32::posix::detail {
namespace {

// One matching bit is enough: a handle opened with GENERIC_WRITE alone shares none of these, so
// ReadFile refuses it with ERROR_ACCESS_DENIED.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | 0x1;    // FILE_READ_DATA
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | 0x2;  // FILE_WRITE_DATA

// Cancels a handle's operations: one record or all, of one thread or any.
int cancelPipe(PipeHandle& pipe, const OVERLAPPED* overlapped,
               std::optional<std::thread::id> thread) {
    int count = 0;
    std::shared_ptr<PipeSocket> sock;
    if (pipe.server) {
        // Held while the pending connect is examined and the server socket copied. It is released
        // before the socket's own cancel runs below, and the copied pointer keeps that socket
        // alive.
        std::lock_guard lock(pipe.name->mu);
        OVERLAPPED* o = pipe.pendingConnect;
        if (o && (overlapped == nullptr || overlapped == o) &&
            (!thread || *thread == pipe.connectThread)) {
            // Cleared before the record is finished, while the lock is held, so a second cancel
            // cannot finish the same record again.
            pipe.pendingConnect = nullptr;
            finishOverlapped(*pipe.target, o, ERROR_OPERATION_ABORTED, 0, false);
            ++count;
        }
        sock = pipe.serverSocket;
    } else {
        sock = pipe.clientSocket;
    }
    // There may be no socket, for instance on a server end without a client; then only the pending
    // connect counts.
    if (sock) count += sock->cancel(overlapped, thread);
    return count;
}

}  // namespace

// Sets the last error itself, so callers just return FALSE on null. The shared pointer keeps the
// pipe alive for the whole call, even if another thread closes the handle.
std::shared_ptr<PipeHandle> findPipe(HANDLE handle) {
    auto pipe = findHandleAs<PipeHandle>(handle);
    if (!pipe) SetLastError(ERROR_INVALID_HANDLE);
    return pipe;
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    // Comes before the handle is checked, so even a call that then fails gives parked drains
    // another try.
    retryParkedDrains();
    // Zeroed first, so that each early failure below leaves a count of 0 rather than an old value.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto pipe = findPipe(hFile);
    if (!pipe) return FALSE;
    if (!(pipe->access & kReadRights)) return failWith(ERROR_ACCESS_DENIED);
    // Filled in by pipeSocket with the cause when there is no socket to return.
    DWORD error = ERROR_SUCCESS;
    auto sock = pipe->pipeSocket(error);
    if (!sock) return failWith(error);
    return sock->read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    retryParkedDrains();
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto pipe = findPipe(hFile);
    if (!pipe) return FALSE;
    if (!(pipe->access & kWriteRights)) return failWith(ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    auto sock = pipe->pipeSocket(error);
    if (!sock) return failWith(error);
    return sock->write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto pipe = findPipe(hFile);
    if (!pipe) return FALSE;
    DWORD error = ERROR_SUCCESS;
    auto sock = pipe->pipeSocket(error);
    if (!sock) return failWith(error);
    return sock->flush();
}

// A null record cancels everything pending on the handle, whichever thread started it. Finding
// nothing to cancel is an error here, unlike in CancelIo.
BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    auto pipe = findPipe(hFile);
    if (!pipe) return FALSE;
    if (cancelPipe(*pipe, lpOverlapped, std::nullopt) == 0) return failWith(ERROR_NOT_FOUND);
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    auto pipe = findPipe(hFile);
    if (!pipe) return FALSE;
    // Limited to operations the calling thread started; the count is dropped because having
    // nothing pending still counts as success.
    cancelPipe(*pipe, nullptr, std::this_thread::get_id());
    return TRUE;
}

BOOL WINAPI GetNamedPipeInfo(HANDLE hNamedPipe, LPDWORD lpFlags, LPDWORD lpOutBufferSize,
                             LPDWORD lpInBufferSize, LPDWORD lpMaxInstances) {
    auto pipe = findPipe(hNamedPipe);
    if (!pipe) return FALSE;
    bool message = false;
    // A client end has no view of the server's limit, so it keeps this value.
    DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
    if (pipe->server) {
        message = pipe->name->message;
        maxInstances = pipe->name->maxInstances;
    } else if (pipe->clientSocket) {
        message = pipe->clientSocket->message();
    }
    if (lpFlags) {
        *lpFlags = (pipe->server ? PIPE_SERVER_END : PIPE_CLIENT_END) |
                   (message ? PIPE_TYPE_MESSAGE : PIPE_TYPE_BYTE);
    }
    if (lpOutBufferSize) *lpOutBufferSize = pipe->outBufferSize;
    if (lpInBufferSize) *lpInBufferSize = pipe->inBufferSize;
    if (lpMaxInstances) *lpMaxInstances = maxInstances;
    return TRUE;
}

BOOL WINAPI GetNamedPipeHandleStateW(HANDLE hNamedPipe, LPDWORD lpState, LPDWORD lpCurInstances,
                                     LPDWORD lpMaxCollectionCount, LPDWORD lpCollectDataTimeout,
                                     LPWSTR lpUserName, DWORD nMaxUserNameSize) {
    auto pipe = findPipe(hNamedPipe);
    if (!pipe) return FALSE;
    // A client end always starts in byte read mode, as on Windows.
    if (lpState) *lpState = PIPE_WAIT | (pipe->readModeMessage ? PIPE_READMODE_MESSAGE : 0);
    if (lpCurInstances) {
        // Only a server end can count the instances of its name; a client end reports just 1.
        DWORD count = 1;
        if (pipe->server) {
            // The list of instances is shared by the handles of this name, so its size is read
            // under the lock.
            std::lock_guard lock(pipe->name->mu);
            count = static_cast<DWORD>(pipe->name->instances.size());
        }
        *lpCurInstances = count;
    }
    if (lpMaxCollectionCount) *lpMaxCollectionCount = 0;
    if (lpCollectDataTimeout) *lpCollectDataTimeout = 0;
    if (lpUserName) {
        // The terminating null needs room for one character. The outputs above are already written
        // when this fails.
        if (!pipe->server || nMaxUserNameSize == 0) return failWith(ERROR_INVALID_PARAMETER);
        // No user name is looked up; the caller gets an empty string.
        lpUserName[0] = L'\0';
    }
    return TRUE;
}

}  // extern "C"
