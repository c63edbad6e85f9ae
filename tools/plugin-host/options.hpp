#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/runtime/base/duration.hpp"
#include "platform/base/result.hpp"

namespace pluginhost {

struct Options {
    std::string plugin;             // the plugin program; empty: looked for beside the host
    std::string config;             // its first argument; empty: the plugin's default
    std::string eventsFile;         // replaces the configuration's events file when given
    std::string checkConfig;        // only check this configuration file, start nothing
    std::string serverPipe;         // the plugin's own pipe, where the shutdown request goes
    std::string clientPipe;         // ours: events arrive here
    std::string loggerPipe;         // ours: log records arrive here; "none" for none
    int status = 200;               // the answer to every event
    std::optional<long> holdAfter;  // later events are never answered
    std::optional<long> stopAfterEvents;
    std::optional<base::Duration> stopAfter;
    std::string shutdownPath = "/malware/shutdown";
    base::Duration dialTimeout = base::Duration(10 * base::Duration::Second);
    // Appends a numbered line to the plugin's events file once per period while it runs.
    std::optional<base::Duration> appendEvery;
    // The plugin stays in the host's process group, so an interrupt reaches both and the
    // plugin stops by its own handling; the host then only waits for it.
    bool shareInterrupts = false;
    bool help = false;
};

extern const char* const kUsage;

// Reads the command line (without the program name). Pipe names left out get names of
// their own, unique to this run. The error is one line naming the option at fault.
base::Result<Options> parseOptions(const std::vector<std::string>& args, long pid);

}  // namespace pluginhost
