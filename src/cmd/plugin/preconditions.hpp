#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/runtime/base/context.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/log.hpp"
#include "platform/base/result.hpp"
#include "src/config/config.hpp"

namespace plugin {

inline constexpr std::string_view kLoggerName = "MALWARE-DETECTION-PLUGIN";
// The name the system's packages install the plugin under (its log folder is named so).
inline constexpr std::string_view kPackageName = "malware-detection-plugin";
// Only the local system account may open the server pipe when the descriptor is enabled.
inline constexpr std::string_view kServerPipeSecurityDescriptor = "D:P(A;OICI;GA;;;SY)";

// What start-up makes, owned by the run function for the life of the process. Any field
// may be empty after a failed start-up.
struct Preconditions {
    base::Context ctx;
    base::CancelFunc cancel;
    std::shared_ptr<const config::PluginConfig> conf;
    std::shared_ptr<base::Conn> loggerPipe;
    std::shared_ptr<base::Listener> serverPipe;
    std::shared_ptr<logger::Log> logger;

    // Cancels, then closes the logger pipe and the server pipe; `ctx` only supplies the
    // transaction identifier of the records.
    void Release(const base::Context& ctx, logger::Log& log);
};

// Not a Result: what was set up before a failure is still released.
struct PreconditionsResult {
    std::shared_ptr<Preconditions> preconditions;  // also set together with an error
    base::Error err;
};

// Reads the configuration, watches the console interrupt, points the logger at standard
// error and then the agent's logger pipe, and creates the server pipe.
PreconditionsResult NewPreconditions(const base::Context& root,
                                     const std::vector<std::string>& args);

base::Result<std::shared_ptr<base::Conn>> dialPipe(const std::string& name, base::Duration timeout);
base::Result<std::shared_ptr<base::Listener>> createPipe(const std::string& name, bool enabled);

}  // namespace plugin
