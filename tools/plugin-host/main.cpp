// plugin-host: a reference host agent. It plays every role the agent has towards the
// plugin: it serves the logger pipe and the client pipe, starts the plugin, prints what
// arrives, and sends the shutdown request.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/namedpipes/pipe.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/timer.hpp"
#include "platform/process/process.hpp"
#include "platform/system/stdio.hpp"
#include "platform/win32/win32.hpp"
#include "tools/plugin-host/agent.hpp"
#include "tools/plugin-host/appender.hpp"
#include "tools/plugin-host/check_config.hpp"
#include "tools/plugin-host/options.hpp"
#include "tools/plugin-host/plugin_files.hpp"

namespace {

using namespace pluginhost;

// Bounds the wait for a plugin that does not stop after the shutdown request; the plugin
// bounds its own stop by its shutdown time-out, so this is only a last resort.
constexpr base::Duration kExitBound(60 * base::Duration::Second);

base::Signal& interrupted() {
    static base::Signal signal;
    return signal;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    interrupted().close();
    return TRUE;
}

// Usage errors: one line on standard error with the way to the full help.
int usageError(const std::string& message) {
    std::fprintf(stderr, "plugin-host: %s (plugin-host --help shows the options)\n",
                 message.c_str());
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "plugin-host: %s\n", message.c_str());
    return 2;
}

std::shared_ptr<base::Listener> listen(const std::string& name) {
    auto listener = namedpipes::GetPipeServer()->CreatePipe(name, nullptr);
    if (!listener) {
        failure(base::format("cannot create pipe %s: %s", name, listener.error().message()));
        return nullptr;
    }
    return *listener;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the plugin on the host's pipes, its standard output going to `output`.
base::Result<std::unique_ptr<process::Child>> startPlugin(const Options& o,
                                                          const std::string& configPath,
                                                          const std::filesystem::path& output,
                                                          Console& console) {
    process::StartOptions start;
    start.stdoutPath = sys::pathToUTF8(output);
    start.newProcessGroup = !o.shareInterrupts;
    auto started = process::Child::start(
        {o.plugin, configPath, "", o.serverPipe, o.clientPipe, o.loggerPipe}, start);
    if (started) {
        console.line("host | ", base::format("started %s (pid %d), server pipe %s", o.plugin,
                                             started.value()->pid(), o.serverPipe));
    }
    return started;
}

// Waits until the plugin exits, an interrupt comes, or a stop the options ask for (--after,
// --events) is due; appends to the events file meanwhile when asked to (--append-every).
void waitForStop(const Options& o, const std::string& eventsFile, Console& console,
                 base::Signal& stopRequested, const base::Signal& exited) {
    std::optional<Appender> appender;
    if (o.appendEvery) {
        appender.emplace(eventsFile, *o.appendEvery, console);
        appender->start();
    }
    base::Timer deadline;
    if (o.stopAfter)
        deadline = base::Timer::afterFunc(*o.stopAfter, [&] { stopRequested.close(); });
    if (o.stopAfterEvents && *o.stopAfterEvents == 0) stopRequested.close();

    base::waitAny({stopRequested, exited, interrupted()});
    deadline.stop();
    if (appender) appender->stop();
}

// Sends the shutdown request to a plugin still running, and kills it if it does not exit
// within kExitBound after that.
void stopPlugin(const Options& o, process::Child& plugin, const base::Signal& exited,
                Console& console) {
    if (exited.isClosed()) return;
    // An interrupt the plugin shares stops it by itself: a shutdown request would only race it.
    const bool pluginInterrupted = o.shareInterrupts && interrupted().isClosed();
    if (!pluginInterrupted) {
        base::Error err = sendShutdown(o.serverPipe, o.shutdownPath, o.dialTimeout, console);
        if (err && !exited.isClosed())
            console.line("host | shutdown request failed: ", err.message());
    }
    if (!exited.waitFor(kExitBound.chrono())) {
        console.line("host | ", "the plugin did not stop; killing it");
        plugin.kill();
    }
}

// Runs the plugin with the host's pipes until it exits; returns its exit status.
int host(const Options& o, const std::string& configPath, const std::string& eventsFile,
         const WorkFolder& work) {
    Console console;
    base::Signal stopRequested;
    const bool withLogger = o.loggerPipe != "none";
    std::shared_ptr<base::Listener> loggerListener;
    if (withLogger && !(loggerListener = listen(o.loggerPipe))) return 2;
    auto clientListener = listen(o.clientPipe);
    if (!clientListener) return 2;

    LoggerSink logs(loggerListener, console);
    if (withLogger) logs.start();
    EventSink events(clientListener, o.status, o.holdAfter, console, [&](long n) {
        if (o.stopAfterEvents && n >= *o.stopAfterEvents) stopRequested.close();
    });
    events.start();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    // The plugin's standard output (its failure line ends without a line end) is shown
    // after it exits, ended so that the summary starts a line of its own.
    const auto pluginOutput = work.path() / "plugin-output.txt";
    auto started = startPlugin(o, configPath, pluginOutput, console);
    if (!started) return failure(started.error().message());
    int status = -1;
    base::Signal exited;
    std::thread waiter([&] {
        status = started.value()->wait();
        exited.close();
    });

    waitForStop(o, eventsFile, console, stopRequested, exited);
    stopPlugin(o, *started.value(), exited, console);
    waiter.join();

    events.stop();
    logs.stop();
    console.block(readFile(pluginOutput));
    console.line("host | ", base::format("%d events received; plugin exited with status %d",
                                         events.count(), status));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed =
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), process::currentProcessId());
    if (!parsed) return usageError(parsed.error().message());
    Options o = *parsed;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!o.checkConfig.empty()) return checkConfig(o.checkConfig, stdout);
    if (o.plugin.empty()) {
        auto found = findPlugin(process::executableDirectory());
        if (!found) return failure(found.error().message());
        o.plugin = *found;
    }
    WorkFolder work;
    if (auto err = work.create(process::currentProcessId())) return failure(err.message());
    std::string configPath = o.config;
    if (!o.eventsFile.empty()) {
        const std::filesystem::path configFile = work.path() / "config.json";
        configPath = sys::pathToUTF8(configFile);
        if (auto err = writeConfig(o.config, o.eventsFile, configFile)) {
            return usageError(err.message());
        }
    }
    if (o.stopAfterEvents && *o.stopAfterEvents > 0) {
        auto count = countEvents(configPath);
        if (!count) {
            return usageError(base::format("--events %d can never be reached: %s",
                                           *o.stopAfterEvents, count.error().message()));
        }
        if (*count && **count < *o.stopAfterEvents) {
            return usageError(base::format(
                "--events %d can never be reached: the events file holds %d (its lines up to "
                "the first empty one); use a smaller N or --after",
                *o.stopAfterEvents, **count));
        }
    }
    // --append-every writes to the file the plugin reads, however it was named.
    std::string eventsFile;
    if (o.appendEvery) {
        auto named = eventsFileOf(configPath);
        if (!named) return usageError("--append-every: " + named.error().message());
        eventsFile = *named;
    }
    return host(o, configPath, eventsFile, work);
}
