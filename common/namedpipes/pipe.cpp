/*
 * Routes dialing and listening to one of two back-ends. The getters run the probe before they hand
 * out a factory, and CreatePipe and DialPipe then branch on the flag it wrote. The choice holds
 * for the whole process, so its clients and servers use the same back-end.
 */
#include "common/namedpipes/pipe.hpp"

#include <mutex>

#include "common/namedpipes/detail/lazy_proc.hpp"
#include "common/namedpipes/event/conn.hpp"
#include "common/namedpipes/event/listener.hpp"
#include "common/namedpipes/iocp/listener.hpp"
#include "common/namedpipes/iocp/pipe.hpp"

namespace namedpipes {

namespace {

std::once_flag probeOnce;
// True when the event back-end serves the process; written once, under probeOnce.
bool useEventBackend = false;

// Concurrent first callers wait in call_once until the flag is written, so later reads need no
// lock.
void probe() {
    std::call_once(probeOnce,
                   [] { useEventBackend = static_cast<bool>(detail::procCancelIoEx().find()); });
}

}  // namespace

// A factory made without a getter does not probe, and may read the flag's initial false.
std::shared_ptr<const ClientPipe> GetPipeClient() {
    probe();
    return std::make_shared<const pipeClient>();
}

std::shared_ptr<const ServerPipe> GetPipeServer() {
    probe();
    return std::make_shared<const pipeServer>();
}

base::Result<std::shared_ptr<base::Listener>> pipeServer::CreatePipe(
    const std::string& name, const PipeConfig* config) const {
    // The two PipeConfig types are distinct, so a new setting must be copied here as well to reach
    // the back-end. A null config leaves the defaults.
    iocp::PipeConfig local;
    if (config != nullptr) {
        local.SecurityDescriptor = config->SecurityDescriptor;
        local.MessageMode = config->MessageMode;
        local.InputBufferSize = config->InputBufferSize;
        local.OutputBufferSize = config->OutputBufferSize;
    }
    if (useEventBackend) {
        auto listener = event::Listen(name);
        if (!listener.ok()) return listener.error();
        return std::shared_ptr<base::Listener>(std::move(listener.value()));
    }
    return iocp::ListenPipe(name, &local);
}

base::Result<std::shared_ptr<base::Conn>> pipeClient::DialPipe(
    const std::string& name, std::optional<base::Duration> timeout) const {
    // Without a time-out the dial has no overall deadline, on either back-end.
    const base::Deadline deadline =
        timeout ? base::Deadline::after(timeout->chrono()) : base::Deadline();
    // Both back-ends get the same deadline, fixed before either starts its work.
    if (useEventBackend) {
        auto conn = event::DialUntil(name, deadline);
        if (!conn.ok()) return conn.error();
        return std::shared_ptr<base::Conn>(std::move(conn.value()));
    }
    return iocp::DialPipe(name, deadline);
}

}  // namespace namedpipes
