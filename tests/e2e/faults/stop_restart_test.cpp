// How the plugin ends when the stop meets other traffic: a client still connected to the
// server pipe, an interrupt during the stop, and a new plugin on the same name right after.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/namedpipes/pipe.hpp"
#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"

namespace faults {
namespace {

const std::string kHandleFailed = "Failed to handle request";

// A plugin stopped by the interrupt while a silent client is connected to its server pipe.
// Returns the plugin's log once it has ended, or empty text after a failed expectation.
std::string stopWithASilentClient(const PipeNames& pipes, std::shared_ptr<base::Conn>& silent) {
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    // The shutdown time-out outlasts the request-head bound, so a process that waited for
    // the silent client would log giving up on it before it ended.
    auto run = pluginRun(pipes, e2e::configWith(R"("shutdownTimeout": "40s")"), "");
    run->start(run->defaultArgs());
    if (!logs.waitForLog("stand by mode")) return ADD_FAILURE() << "no start", "";
    auto dialled = namedpipes::GetPipeClient()->DialPipe(pipes.server, testsupport::kHangGuard);
    if (!dialled.ok()) return ADD_FAILURE() << dialled.error().message(), "";
    silent = *dialled;
    if (!run->interrupt()) return ADD_FAILURE() << "no interrupt", "";
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    EXPECT_TRUE(logs.waitForLoggerClosed());
    return logs.logText();
}

TEST(StopRestart, AConnectedSilentClientDoesNotHoldTheStoppedProcess) {
    const PipeNames pipes = freshPipeNames();
    std::shared_ptr<base::Conn> silent;
    // The stop may close the listener before its accept has handed the client over; such a
    // run proves nothing, so the plugin is run again until it has held the client.
    bool held = false;
    for (int attempt = 0; attempt < 40 && !held; ++attempt) {
        const std::string log = stopWithASilentClient(pipes, silent);
        ASSERT_FALSE(log.empty());
        const size_t gaveUp = countLines(log, kHandleFailed);
        EXPECT_EQ(gaveUp, 0u) << log;
        held = gaveUp > 0 || countLines(log, "Unable accept connection") == 0;
        if (!held) silent->Close();
    }
    ASSERT_TRUE(held) << "the plugin never held the silent client";

    // The name is free for the next plugin although the silent client still holds its end.
    PipeNames next = freshPipeNames();
    next.server = pipes.server;
    testsupport::FakeAgent nextLogs(testsupport::uniquePipeName("unused"), next.logger);
    auto restarted = pluginRun(next, e2e::configWith(""), "");
    restarted->start(restarted->defaultArgs());
    EXPECT_EQ(askGuarded(next.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(restarted->wait(), 0) << restarted->stdoutText();
    silent->Close();
}

TEST(StopRestart, AnInterruptDuringTheStopIsAbsorbed) {
    // The first event is taken, the second is held for ever: the reporter cannot stop, so the
    // process is still stopping when the interrupt comes.
    int served = 0;
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    testsupport::FakeAgent agent(
        pipes.client, "", scripted([&served](base::Conn& c) {
            if (++served > 1) return true;
            (void)base::writeAll(c, std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
            return false;
        }));
    auto run = pluginRun(pipes, e2e::configWith(R"("shutdownTimeout": "5s")", "5ms"), "a\nb\n");
    run->start(run->defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(2));
    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    ASSERT_TRUE(run->interrupt());
    EXPECT_EQ(run->wait(), 1) << "128 + the signal means the interrupt killed it";
    EXPECT_EQ(run->stdoutText(),
              "Failed to execute application: force quit after shutdoun timeout: 5s");
}

}  // namespace
}  // namespace faults
