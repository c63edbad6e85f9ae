// The completion-port pipe listener: each Accept creates one pipe instance in the calling
// thread and returns it once a client has connected; Accepts take turns, so only one instance
// listens at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/namedpipes/iocp/file.hpp"
#include "common/namedpipes/iocp/pipe.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/signal.hpp"
#include "platform/base/result.hpp"

namespace namedpipes::iocp {

// Settings of a pipe server; the zero value is valid.
struct PipeConfig {
    // SDDL text applied to every instance; empty: the system's default security.
    std::string SecurityDescriptor;
    // A message-type pipe, whose zero-length message is the end of stream.
    bool MessageMode = false;
    // Buffer sizes the system reserves; 0 lets it choose.
    int32_t InputBufferSize = 0;
    int32_t OutputBufferSize = 0;
};

class win32PipeListener final : public base::Listener {
  public:
    // Use ListenPipe.
    win32PipeListener(HANDLE firstHandle, HANDLE connectedHandle, std::string path,
                      std::vector<std::byte> descriptor, PipeConfig config);
    // Closes the listener if Close was never called.
    ~win32PipeListener() override;

    base::AcceptResult Accept() override;
    // Ends a pending Accept and returns once its instance and the first instance are closed.
    // Always none.
    base::Error Close() override;
    std::shared_ptr<const base::Addr> Addr() const override { return addr_; }

  private:
    base::Result<std::shared_ptr<win32File>> makeServerPipe();
    base::Result<std::shared_ptr<win32File>> acceptInstance();

    std::string path_;
    std::vector<std::byte> securityDescriptor_;
    PipeConfig config_;
    std::shared_ptr<const pipeAddress> addr_;  // shared by every accepted connection
    // Held by an Accept for its whole wait: the next one waits for its turn.
    std::mutex acceptTurn_;
    std::mutex mutex_;                    // guards the four below
    HANDLE firstHandle_;                  // closed (and null) once the listener is closed
    HANDLE connectedHandle_;              // an instance with its client already there, if any
    bool closed_ = false;                 // Close has begun
    std::shared_ptr<win32File> waiting_;  // the instance an Accept waits on, if any
    base::Signal done_;                   // closed once Close has finished
};

// Creates the pipe (failing when any process already has one of that name) and its listener.
base::Result<std::shared_ptr<base::Listener>> ListenPipe(const std::string& path,
                                                         const PipeConfig* config);

// The largest security descriptor an instance takes; a longer one is refused whole.
inline constexpr size_t kMaxSecurityDescriptorLength = 65535;

// One pipe instance: the first (which claims the name) or a later one.
base::Result<HANDLE> makeServerPipeHandle(const std::string& path,
                                          const std::vector<std::byte>& descriptor,
                                          const PipeConfig& config, bool first);

// Waits for a client on the instance.
base::Error connectPipe(win32File& file);

// SDDL text to a self-relative security descriptor; an SddlConversionError on refusal.
base::Result<std::vector<std::byte>> SddlToSecurityDescriptor(const std::string& sddl);

}  // namespace namedpipes::iocp
