// The event back-end's pipe listener: byte-type instances with 512-byte buffers and default
// security, one created per accept, and one that holds the name while the listener lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/namedpipes/event/conn.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::event {

class PipeListener final : public base::Listener {
  public:
    // Use Listen; takes ownership of the first instance and of the instance holding the name.
    PipeListener(std::string path, HANDLE first, HANDLE holder);
    // Closes the listener if Close was never called.
    ~PipeListener() override;

    // Waits for the next client, passing over clients that came and left.
    base::AcceptResult Accept() override;
    base::Result<std::shared_ptr<PipeConn>> AcceptPipe();
    // Ends a pending accept with "Pipe has been closed."; a second call returns none.
    base::Error Close() override;
    std::shared_ptr<const base::Addr> Addr() const override { return addr_; }

  private:
    std::mutex mu_;
    std::string path_;
    std::shared_ptr<const PipeAddr> addr_;
    HANDLE handle_;  // the first instance, until the first accept takes it
    HANDLE holder_;  // keeps the name between accepts; takes no client
    bool closed_ = false;
    HANDLE acceptHandle_ = nullptr;
    OVERLAPPED* acceptOverlapped_ = nullptr;
};

// Creates the pipe's first instance; fails when the name exists already.
base::Result<std::shared_ptr<PipeListener>> Listen(const std::string& path);

// One instance: the first (claiming the name) or a later one.
base::Result<HANDLE> createPipe(const std::string& path, bool first);

}  // namespace namedpipes::event
