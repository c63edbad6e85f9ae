// The named-pipe transport's one entry point: dialers and listeners of stream connections, over
// the back-end chosen once per process (completion port, or events where the system cannot
// cancel single operations).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace namedpipes {

// Settings of a pipe server; the zero value is valid. The event back-end ignores them all.
struct PipeConfig {
    // SDDL text applied to every instance ("D:P(A;OICI;GA;;;SY)"); empty: default security.
    std::string SecurityDescriptor;
    // A message-type pipe, whose zero-length message is the end of stream.
    bool MessageMode = false;
    // Buffer sizes the system reserves; 0 lets it choose.
    int32_t InputBufferSize = 0;
    int32_t OutputBufferSize = 0;
};

class ClientPipe {
  public:
    virtual ~ClientPipe() = default;
    // Connects to an existing named pipe (\\.\pipe\name); the time-out bounds the whole dial.
    // Errors come from the back-end unchanged.
    virtual base::Result<std::shared_ptr<base::Conn>> DialPipe(
        const std::string& name, std::optional<base::Duration> timeout) const = 0;
};

class ServerPipe {
  public:
    virtual ~ServerPipe() = default;
    // Creates the named pipe and its listener; no config is the zero config.
    virtual base::Result<std::shared_ptr<base::Listener>> CreatePipe(
        const std::string& name, const PipeConfig* config) const = 0;
};

// Stateless factories over the selected back-end; any number of copies may exist.
class pipeClient final : public ClientPipe {
  public:
    base::Result<std::shared_ptr<base::Conn>> DialPipe(
        const std::string& name, std::optional<base::Duration> timeout) const override;
};

class pipeServer final : public ServerPipe {
  public:
    base::Result<std::shared_ptr<base::Listener>> CreatePipe(
        const std::string& name, const PipeConfig* config) const override;
};

// Both getters run the one probe of the process on first use.
std::shared_ptr<const ClientPipe> GetPipeClient();
std::shared_ptr<const ServerPipe> GetPipeServer();

}  // namespace namedpipes
