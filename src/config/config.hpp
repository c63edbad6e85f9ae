#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/logger/level.hpp"
#include "platform/base/result.hpp"

namespace config {

struct PipesConfig {
    std::string Client;      // argument 4: the agent's pipe that events are posted to
    std::string Server;      // argument 3: the pipe this plugin serves
    std::string LoggerPipe;  // argument 5: the agent's logger pipe, or "none"
    base::Duration DialTimeout;
};

struct PluginPathConfig {
    std::string Shutdown;
};

struct AgentPathConfig {
    std::string Data;
};

struct BrokerPathConfig {
    std::string Data;
    std::string Errors;  // read and kept; nothing uses it
};

struct DetectorConfig {
    std::string MalwareSource;
    base::Duration EventsDelay;
    // Keep reading the events file as lines are appended, instead of reading it once.
    bool Follow = false;
    // Where the position after the last finished line is kept; empty: nowhere.
    std::string StateFile;
};

// The resolved configuration: made once at start-up, only read afterwards.
struct PluginConfig {
    std::string ConfigFile;  // argument 1
    PipesConfig Pipes;
    PluginPathConfig PluginPath;
    AgentPathConfig AgentPath;
    BrokerPathConfig BrokerPath;
    DetectorConfig Detector;
    logger::LogLevel LogLevel;
    base::Duration ShutdownTimeout;
    bool EnableSecurityDescriptor = false;

    // The detector's settings, reachable from the record itself too.
    const std::string& MalwareSource() const { return Detector.MalwareSource; }
    base::Duration EventsDelay() const { return Detector.EventsDelay; }
};

// Stores the text it chooses for one positional setting.
using Filler = std::function<base::Error(const std::vector<std::string>& args)>;

// Builds the configuration from the process's full argument list (program path first) and
// the configuration file it names.
base::Result<std::shared_ptr<PluginConfig>> New(const std::vector<std::string>& args);

// Fills ConfigFile and the three pipe names from arguments 1, 4, 3 and 5, or their defaults.
base::Error backfillFromArguments(const std::vector<std::string>& args, PluginConfig& conf);

// Reads the configuration file at `path` and fills every other setting.
base::Error backfillFromJSON(std::string_view path, PluginConfig& conf);

}  // namespace config
