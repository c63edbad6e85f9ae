// The agent's logger pipe stops being read: the plugin's records fill the socket and its
// writes block. It must still answer the shutdown request and stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace faults {
namespace {

std::string manyEvents(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "event " + std::to_string(i) + "\n";
    return text;
}

TEST(LoggerStall, ABlockedLoggerPipeDoesNotKeepThePluginFromStopping) {
    // Every event fails at once (nobody serves the client pipe) and writes one record: far
    // more than a socket buffer holds.
    e2e::PluginRun run(e2e::configWith("", "1us"), manyEvents(20000));
    run.loggerPipe = (run.dir() / "logger.sock").string();
    StalledLogger logger(run.loggerPipe);
    run.start(run.defaultArgs());

    ASSERT_TRUE(logger.waitUntilFull()) << "backlog " << logger.backlog();
    // Every record would have fitted: the writer is not blocked, and this run proves nothing.
    ASSERT_LT(logger.backlog(), 20000u * 100) << "no record was held back";

    EXPECT_EQ(askGuarded(run.serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
    EXPECT_EQ(run.stdoutText(), "");

    // What reached the pipe before it was closed is still readable, and nothing was written
    // after the stop.
    const std::string log = logger.drain();
    EXPECT_GT(countLines(log, "send event: dial client pipe: "), 0u);
    // A record cut short by the bound never runs into the next one.
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        const size_t first = line.find(" MALWARE-DETECTION-PLUGIN ");
        EXPECT_EQ(line.find(" MALWARE-DETECTION-PLUGIN ", first + 1), std::string::npos) << line;
    }
}

TEST(LoggerStall, AStalledLoggerPipeNeitherSlowsDeliveryNorPushesTheStopPastItsTimeOut) {
    const PipeNames pipes = freshPipeNames();
    // Every event fails with 500 and writes one record.
    testsupport::FakeAgent agent(pipes.client, "", scripted([](base::Conn& c) {
                                     (void)base::writeAll(
                                         c, std::string("HTTP/1.1 500 Internal Server Error\r\n"
                                                        "Content-Length: 0\r\n\r\n"));
                                     return false;
                                 }));
    auto run =
        pluginRun(pipes, e2e::configWith(R"("shutdownTimeout": "3s")", "1us"), manyEvents(20000));
    run->loggerPipe = (run->dir() / "logger.sock").string();
    StalledLogger logger(run->loggerPipe);
    run->start(run->defaultArgs());
    ASSERT_TRUE(logger.waitUntilFull()) << "backlog " << logger.backlog();

    // A record that waits out its bound for each event would take minutes for these.
    const size_t before = agent.requests().size();
    ASSERT_TRUE(agent.waitForRequests(before + 500)) << agent.requests().size() - before;

    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    EXPECT_EQ(run->stdoutText(), "");
}

TEST(LoggerStall, AnInterruptStopsAPluginWhoseLoggerPipeIsBlocked) {
    e2e::PluginRun run(e2e::configWith("", "1us"), manyEvents(20000));
    run.loggerPipe = (run.dir() / "logger.sock").string();
    StalledLogger logger(run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(logger.waitUntilFull()) << "backlog " << logger.backlog();
    ASSERT_TRUE(run.interrupt());
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
}

}  // namespace
}  // namespace faults
