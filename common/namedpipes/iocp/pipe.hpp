// Pipe connections of the completion-port back-end, and the dialer.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/namedpipes/iocp/file.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/deadline.hpp"
#include "platform/base/result.hpp"

namespace namedpipes::iocp {

// Network "pipe"; the text is the pipe path as the caller passed it.
class pipeAddress final : public base::Addr {
  public:
    explicit pipeAddress(std::string path) : path_(std::move(path)) {}
    std::string Network() const override { return "pipe"; }
    std::string String() const override { return path_; }

  private:
    std::string path_;
};

// A connection over a byte-type pipe.
class win32Pipe : public base::Conn {
  public:
    win32Pipe(std::shared_ptr<win32File> file, std::string path);
    // Shares the address of the listener that accepted it.
    win32Pipe(std::shared_ptr<win32File> file, std::shared_ptr<const pipeAddress> addr)
        : file_(std::move(file)), addr_(std::move(addr)) {}

    base::IoResult Read(std::span<char> buffer) override { return file_->Read(buffer); }
    base::IoResult Write(std::span<const char> buffer) override { return file_->Write(buffer); }
    base::Error Close() override { return file_->Close(); }
    base::Error Flush() { return file_->Flush(); }
    std::shared_ptr<const base::Addr> LocalAddr() const override { return addr_; }
    std::shared_ptr<const base::Addr> RemoteAddr() const override { return addr_; }
    base::Error SetDeadline(base::Time t) override;
    base::Error SetReadDeadline(base::Time t) override { return file_->SetReadDeadline(t); }
    base::Error SetWriteDeadline(base::Time t) override { return file_->SetWriteDeadline(t); }

    win32File& file() const { return *file_; }

  protected:
    std::shared_ptr<win32File> file_;
    std::shared_ptr<const pipeAddress> addr_;
};

// A connection over a message-type pipe: a zero-length message is the end of stream, which
// gives it a half close.
class win32MessageBytePipe final : public win32Pipe {
  public:
    using win32Pipe::win32Pipe;

    // End of stream once read is reported for ever after, without I/O.
    base::IoResult Read(std::span<char> buffer) override;
    // An empty buffer sends nothing (it would end the stream).
    base::IoResult Write(std::span<const char> buffer) override;
    // Waits until the peer has read everything, then sends the end of stream.
    base::Error CloseWrite();
    bool keepsWriteBoundaries() const override { return true; }

  private:
    // One reading and one writing thread: each flag belongs to one of them.
    bool writeClosed_ = false;
    bool readEOF_ = false;
};

// Connects to an existing pipe. Waits only while every instance is busy, bounded by the
// time-out when there is one; a pipe that does not exist fails at once.
base::Result<std::shared_ptr<base::Conn>> DialPipe(const std::string& path,
                                                   std::optional<base::Duration> timeout);
// The same, by a deadline the caller made when its dial started.
base::Result<std::shared_ptr<base::Conn>> DialPipe(const std::string& path,
                                                   const base::Deadline& deadline);

}  // namespace namedpipes::iocp
