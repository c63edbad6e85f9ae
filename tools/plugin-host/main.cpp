// plugin-host: a reference host agent. It plays every role the agent has towards the
// plugin: it serves the logger pipe and the client pipe, starts the plugin, prints what
// arrives, and sends the shutdown request.
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/namedpipes/pipe.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/timer.hpp"
#include "platform/process/process.hpp"
#include "platform/win32/win32.hpp"
#include "tools/plugin-host/agent.hpp"
#include "tools/plugin-host/appender.hpp"
#include "tools/plugin-host/options.hpp"

namespace {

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

std::shared_ptr<base::Listener> listen(const std::string& name) {
    auto listener = namedpipes::GetPipeServer()->CreatePipe(name, nullptr);
    if (!listener) {
        std::printf("plugin-host: cannot create pipe %s: %s\n", name.c_str(),
                    listener.error().message().c_str());
        return nullptr;
    }
    return *listener;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pluginhost;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parseOptions(args, process::currentProcessId(), process::executableDirectory());
    if (!parsed) {
        std::printf("plugin-host: %s\n\n%s", parsed.error().message().c_str(), kUsage);
        return 2;
    }
    const Options& o = *parsed;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    Console console;
    base::Signal stopRequested;
    const bool withLogger = o.loggerPipe != "none";
    std::shared_ptr<base::Listener> loggerListener;
    if (withLogger && !(loggerListener = listen(o.loggerPipe))) return 2;
    auto clientListener = listen(o.clientPipe);
    if (!clientListener) return 2;

    LoggerSink logs(loggerListener, console);
    if (withLogger) logs.start();
    EventSink events(clientListener, o.status, console, [&](long n) {
        if (o.stopAfterEvents && n >= *o.stopAfterEvents) stopRequested.close();
    });
    events.start();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    const std::vector<std::string> pluginArgs = {o.plugin, o.config, "", o.serverPipe,
                                                 o.clientPipe, o.loggerPipe};
    auto child = process::Child::start(pluginArgs);
    if (!child) {
        std::printf("plugin-host: %s\n", child.error().message().c_str());
        return 2;
    }
    console.line("host | ", base::format("started %s (pid %d), server pipe %s", o.plugin,
                                         (*child)->pid(), o.serverPipe));
    int status = -1;
    base::Signal exited;
    std::thread waiter([&] {
        status = (*child)->wait();
        exited.close();
    });
    std::optional<Appender> appender;
    if (o.appendEvery) {
        appender.emplace(o.eventsFile, *o.appendEvery, console);
        appender->start();
    }
    base::Timer deadline;
    if (o.stopAfter) deadline = base::Timer::afterFunc(*o.stopAfter, [&] { stopRequested.close(); });
    if (o.stopAfterEvents && *o.stopAfterEvents == 0) stopRequested.close();

    base::waitAny({stopRequested, exited, interrupted()});
    deadline.stop();
    if (appender) appender->stop();
    if (!exited.isClosed()) {
        base::Error err = sendShutdown(o.serverPipe, o.shutdownPath, o.dialTimeout, console);
        // After a Ctrl+C the plugin may have stopped on its own interrupt already.
        if (err && !exited.isClosed()) console.line("host | shutdown request failed: ", err.message());
        if (!exited.waitFor(kExitBound.chrono())) {
            console.line("host | ", "the plugin did not stop; killing it");
            (*child)->kill();
        }
    }
    waiter.join();
    events.stop();
    logs.stop();
    console.line("host | ", base::format("%d events received; plugin exited with status %d",
                                         events.count(), status));
    return status;
}
