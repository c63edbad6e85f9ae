// Overlapped handles completed through the one process-wide I/O completion port: reads and
// writes block the caller until they finish, their deadline passes or the file is closed.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <span>

#include "common/namedpipes/iocp/completion.hpp"
#include "common/namedpipes/iocp/deadline.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/wait_group.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::iocp {

class win32File {
  public:
    // Use makeWin32File.
    explicit win32File(HANDLE handle) : handle_(handle) {}
    // Closes the handle if Close was never called.
    ~win32File();
    win32File(const win32File&) = delete;
    win32File& operator=(const win32File&) = delete;

    base::IoResult Read(std::span<char> buffer);
    base::IoResult Write(std::span<const char> buffer);
    // Cancels pending operations, waits for them to return, closes the handle. Always none.
    base::Error Close();
    // Waits until the other end has read everything written.
    base::Error Flush();
    base::Error SetReadDeadline(base::Time t) { return readDeadline_.set(t); }
    base::Error SetWriteDeadline(base::Time t) { return writeDeadline_.set(t); }

    void closeHandle();
    // Starts an operation; the caller marks it done (operationDone) exactly once.
    base::Result<std::unique_ptr<ioOperation>> prepareIo();
    void operationDone() { wg_.done(); }
    // Waits for an operation whose issuing call returned (bytes, err).
    base::IoResult asyncIo(ioOperation& op, deadlineHandler* deadline, DWORD bytes,
                           base::Error err);

    HANDLE handle() const { return handle_.load(); }

  private:
    std::atomic<HANDLE> handle_;
    base::WaitGroup wg_;
    std::shared_mutex wgLock_;
    atomicBool closing_;
    deadlineHandler readDeadline_;
    deadlineHandler writeDeadline_;
};

// Marks an operation done on every way out of the function that started it.
class OperationGuard {
  public:
    explicit OperationGuard(win32File& f) : f_(f) {}
    ~OperationGuard() { f_.operationDone(); }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

  private:
    win32File& f_;
};

// Associates the handle with the process's completion port (started on first use). On error
// the caller still owns the handle.
base::Result<std::shared_ptr<win32File>> makeWin32File(HANDLE handle);

}  // namespace namedpipes::iocp
