/*
 * Turns the command line into an Options value and holds the help text. parseOptions sets default
 * pipe names, then walks the arguments once: options without a value are handled on the spot,
 * while the others must pass takesValue before apply converts and stores their value. The first
 * error ends the walk and goes back to the caller, so nothing is printed here.
 */
#include "tools/plugin-host/options.hpp"

#include <charconv>
#include <string_view>

#include "common/runtime/base/format.hpp"

namespace pluginhost {

// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope would otherwise be private to this file. Backslashes in the raw string stand for
// themselves.
const char* const kUsage =
    R"(plugin-host: a reference host agent for the malware-detection plugin.

It creates the logger pipe and the client pipe, starts the plugin with them, prints every
log line and every event as they arrive, answers each event, and sends the shutdown request
after a number of events, after a time, or on Ctrl+C. It ends with the plugin's exit status.

Usage: plugin-host [options]
       plugin-host --check-config FILE
  --plugin PATH        the plugin program (default: malware-detection-plugin beside
                       plugin-host, then in the build tree it was built in)
  --config PATH        configuration file, the plugin's first argument
  --events-file PATH   events file to use instead of the configuration's (no configuration
                       needed: the other settings keep their defaults)
  --server NAME        the plugin's server pipe (default: a name unique to this run)
  --client NAME        the pipe events are posted to (default: a name unique to this run)
  --logger NAME        the logger pipe, or none for the plugin's standard error
  --status CODE        status to answer each event with (default: 200)
  --hold-after N       answer N events, then take the next ones and never answer them, as
                       a hung agent does
  --events N           send the shutdown request after N events
  --after DURATION     send the shutdown request after this time, e.g. 5s or 1m30s
  --shutdown-path P    the plugin's shutdown route (default: /malware/shutdown)
  --append-every DURATION
                       append a numbered line to the plugin's events file once per DURATION
                       while it runs (for a plugin in follow mode), e.g. 500ms
  --check-config FILE  report unknown keys, unused keys, values the plugin refuses or
                       replaces and an events file it cannot read yet, say whether the
                       plugin would run, then exit (1 when it would not)
  --share-interrupts   keep the plugin in plugin-host's process group: Ctrl+C reaches the
                       plugin too, which stops by its own interrupt handling
  -h, --help           this text
Options take their value as the next argument or after "=" (--events=3).
Pipe names are \\.\pipe\NAME, or on Linux also an absolute socket path.
Unless --share-interrupts is given, the plugin runs in a process group of its own: Ctrl+C
reaches only plugin-host, which then sends the shutdown request. The plugin's standard output is shown when it exits.
)";

namespace {

// Keep this in step with apply: a flag listed here without a branch there would have its value
// silently dropped, and a branch without an entry is never reached, since parseOptions reports the
// flag as unknown first.
const std::string_view kValueOptions[] = {
    "--plugin",       "--config",       "--events-file", "--server", "--client",
    "--logger",       "--status",       "--events",      "--after",  "--shutdown-path",
    "--check-config", "--append-every", "--hold-after",
};

bool takesValue(std::string_view flag) {
    for (std::string_view known : kValueOptions) {
        if (flag == known) return true;
    }
    return false;
}

// from_chars stops at the first character it cannot use, so parsing must also reach the end of the
// text: 12x stops at x and is refused. Empty text, a leading plus and a value too large for long
// give an error code, while -5 parses and fails the sign check.
base::Result<long> number(const std::string& flag, const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return base::errorf("%s: not a number: %q", flag, text);
    }
    return value;
}

base::Error apply(Options& o, const std::string& flag, const std::string& value) {
    if (flag == "--plugin") {
        o.plugin = value;
    } else if (flag == "--config") {
        o.config = value;
    } else if (flag == "--events-file") {
        o.eventsFile = value;
    } else if (flag == "--check-config") {
        o.checkConfig = value;
    } else if (flag == "--server") {
        o.serverPipe = value;
    } else if (flag == "--client") {
        o.clientPipe = value;
    } else if (flag == "--logger") {
        o.loggerPipe = value;
    } else if (flag == "--shutdown-path") {
        o.shutdownPath = value;
    } else if (flag == "--status" || flag == "--events" || flag == "--hold-after") {
        auto n = number(flag, value);
        if (!n) return n.error();
        if (flag == "--events") {
            o.stopAfterEvents = *n;
        } else if (flag == "--hold-after") {
            o.holdAfter = *n;
        } else if (*n < 100 || *n > 999) {
            return base::errorf("--status: not a status: %d", *n);
        } else {
            // The range check above leaves 100 to 999, so narrowing to int loses nothing.
            o.status = static_cast<int>(*n);
        }
    } else if (flag == "--after") {
        auto d = base::parseDuration(value);
        if (!d) return base::errorf("--after: %w", d.error());
        o.stopAfter = *d;
    } else if (flag == "--append-every") {
        auto d = base::parseDuration(value);
        if (!d) return base::errorf("--append-every: %w", d.error());
        // A period of zero or less leaves no time between two lines, so it is refused before an
        // Appender gets it.
        if (d->count() <= 0)
            return base::errorf("--append-every: not a positive duration: %s", value);
        o.appendEvery = *d;
    }
    return {};
}

}  // namespace

base::Result<Options> parseOptions(const std::vector<std::string>& args, long pid) {
    Options o;
    // With pid 1234 the server pipe becomes \\.\pipe\plugin-host-1234-server. The defaults come
    // before the walk so that a name given on the command line replaces them.
    const std::string suffix = "plugin-host-" + std::to_string(pid);
    o.serverPipe = "\\\\.\\pipe\\" + suffix + "-server";
    o.clientPipe = "\\\\.\\pipe\\" + suffix + "-client";
    o.loggerPipe = "\\\\.\\pipe\\" + suffix + "-logger";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        if (flag == "-h" || flag == "--help") {
            // Help does not end the walk, so a bad option after it still gives an error.
            o.help = true;
            continue;
        }
        if (flag == "--share-interrupts") {
            o.shareInterrupts = true;
            continue;
        }
        std::optional<std::string> value;
        // Only a double-dash argument is split, at its first equals sign: --config=a=b gives the
        // value a=b. With --config= the value is empty but present, so the next argument is not
        // taken for it.
        if (const size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        if (!flag.starts_with("-")) return base::errorf("unexpected argument %q", flag);
        if (!takesValue(flag)) return base::errorf("unknown option %s", flag);
        if (!value) {
            if (i + 1 >= args.size()) return base::errorf("%s needs a value", flag);
            // The next argument is taken whatever it looks like: --config --help makes --help the
            // value. The increment keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (auto err = apply(o, flag, *value)) return err;
    }
    return o;
}

}  // namespace pluginhost
