// Connections of the event back-end: every operation is overlapped with an event of its own,
// for systems that cannot cancel a single operation.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"
#include "platform/base/deadline.hpp"
#include "platform/base/result.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::event {

// Network "pipe"; the text is the pipe path as the caller passed it.
class PipeAddr final : public base::Addr {
  public:
    explicit PipeAddr(std::string path) : path_(std::move(path)) {}
    std::string Network() const override { return "pipe"; }
    std::string String() const override { return path_; }

  private:
    std::string path_;
};

class PipeConn final : public base::Conn {
  public:
    // Takes ownership of the handle.
    PipeConn(HANDLE handle, std::string path);
    // Closes the handle if Close was never called.
    ~PipeConn() override;

    // A read that completes with 0 bytes is (0, none); the other end's close is end of stream.
    base::IoResult Read(std::span<char> buffer) override;
    base::IoResult Write(std::span<const char> buffer) override;
    // Closes the handle; a read or write pending on it ends with the system's error.
    base::Error Close() override;
    std::shared_ptr<const base::Addr> LocalAddr() const override { return addr_; }
    std::shared_ptr<const base::Addr> RemoteAddr() const override { return addr_; }
    // A deadline in the past sets no limit; the zero time removes it.
    base::Error SetDeadline(base::Time t) override;
    base::Error SetReadDeadline(base::Time t) override;
    base::Error SetWriteDeadline(base::Time t) override;

  private:
    std::optional<base::Time> deadline(bool read) const;

    HANDLE handle_;
    std::atomic<bool> closed_{false};
    std::string path_;
    std::shared_ptr<const PipeAddr> addr_;
    mutable std::mutex deadlineMu_;
    std::optional<base::Time> readDeadline_;
    std::optional<base::Time> writeDeadline_;
};

// Connects to the pipe, retrying while it is absent or busy until the time-out has passed; a
// time-out too long to add to the clock has no end.
base::Result<std::shared_ptr<PipeConn>> DialTimeout(const std::string& path,
                                                    base::Duration timeout);
// The same, until the deadline the caller made when its dial started; none retries for ever.
base::Result<std::shared_ptr<PipeConn>> DialUntil(const std::string& path,
                                                  const base::Deadline& deadline);

// One attempt: waits until the deadline for a free instance, then opens it.
base::Result<std::shared_ptr<PipeConn>> dial(const std::string& path,
                                             const base::Deadline& deadline);

// The pipe is absent or busy: worth another attempt.
bool isPipeNotReady(const base::Error& err);

}  // namespace namedpipes::event
