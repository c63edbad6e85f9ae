#include "tools/plugin-host/options.hpp"

#include <charconv>

#include "common/runtime/base/format.hpp"

namespace pluginhost {

const char* const kUsage =
    R"(plugin-host: a reference host agent for the malware-detection plugin.

It creates the logger pipe and the client pipe, starts the plugin with them, prints every
log line and every event as they arrive, answers each event, and sends the shutdown request
after a number of events, after a time, or on Ctrl+C. It ends with the plugin's exit status.

Usage: plugin-host [options]
  --plugin PATH      the plugin program (default: malware-detection-plugin beside plugin-host)
  --config PATH      configuration file, the plugin's first argument
  --server NAME      the plugin's server pipe (default: a name unique to this run)
  --client NAME      the pipe events are posted to (default: a name unique to this run)
  --logger NAME      the logger pipe, or none for the plugin's standard error
  --status CODE      status to answer each event with (default: 200)
  --events N         send the shutdown request after N events
  --after DURATION   send the shutdown request after this time, e.g. 5s or 1m30s
  --shutdown-path P  the plugin's shutdown route (default: /malware/shutdown)
  --append-every DURATION
                     append a numbered line to the events file once per DURATION while
                     the plugin runs (for a plugin in follow mode), e.g. 500ms
  --events-file PATH the file --append-every writes to (default: malware-events.txt, the
                     plugin's default)
  -h, --help         this text
Pipe names are \\.\pipe\NAME, or on Linux also an absolute socket path.
)";

namespace {

base::Result<long> number(const std::string& flag, const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return base::errorf("%s: not a number: %q", flag, text);
    }
    return value;
}

}  // namespace

base::Result<Options> parseOptions(const std::vector<std::string>& args, long pid,
                                   const std::string& programDirectory) {
    Options o;
    const std::string suffix = "plugin-host-" + std::to_string(pid);
    o.serverPipe = "\\\\.\\pipe\\" + suffix + "-server";
    o.clientPipe = "\\\\.\\pipe\\" + suffix + "-client";
    o.loggerPipe = "\\\\.\\pipe\\" + suffix + "-logger";
#ifdef _WIN32
    o.plugin = programDirectory + "\\malware-detection-plugin.exe";
#else
    o.plugin = programDirectory + "/malware-detection-plugin";
#endif
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "-h" || flag == "--help") {
            o.help = true;
            continue;
        }
        if (i + 1 >= args.size()) return base::errorf("%s: missing value", flag);
        const std::string& value = args[++i];
        if (flag == "--plugin") {
            o.plugin = value;
        } else if (flag == "--config") {
            o.config = value;
        } else if (flag == "--server") {
            o.serverPipe = value;
        } else if (flag == "--client") {
            o.clientPipe = value;
        } else if (flag == "--logger") {
            o.loggerPipe = value;
        } else if (flag == "--shutdown-path") {
            o.shutdownPath = value;
        } else if (flag == "--status" || flag == "--events") {
            auto n = number(flag, value);
            if (!n) return n.error();
            if (flag == "--status") {
                if (*n < 100 || *n > 999) return base::errorf("--status: not a status: %d", *n);
                o.status = static_cast<int>(*n);
            } else {
                o.stopAfterEvents = *n;
            }
        } else if (flag == "--after" || flag == "--append-every") {
            auto d = base::parseDuration(value);
            if (!d) return base::errorf("%s: %w", flag, d.error());
            if (flag == "--after") {
                o.stopAfter = *d;
            } else if (d->count() <= 0) {
                return base::errorf("--append-every: not a positive duration: %s", value);
            } else {
                o.appendEvery = *d;
            }
        } else if (flag == "--events-file") {
            o.eventsFile = value;
        } else {
            return base::errorf("unknown option %q", flag);
        }
    }
    return o;
}

}  // namespace pluginhost
