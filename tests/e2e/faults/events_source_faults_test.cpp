// The plugin against an events source that does not behave like a plain file. Real processes,
// real pipes, a real FIFO.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace faults {
namespace {

TEST(EventsSourceFaults, AFifoNobodyWritesDoesNotHoldUpTheStop) {
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent agent(pipes.client, pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith("", "5ms"), "");
    // Opening a FIFO for reading waits for a writer that never comes.
    const std::string fifo = (run->dir() / "events.txt").string();
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    run->start(run->defaultArgs());

    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    EXPECT_EQ(run->stdoutText(), "");
    ASSERT_TRUE(agent.waitForLoggerClosed());
    const std::string log = agent.logText();
    EXPECT_EQ(countLines(log, "Malware detector: received done signal, terminating controller"), 1u)
        << log;
    EXPECT_TRUE(agent.requests().empty());
}

}  // namespace
}  // namespace faults
