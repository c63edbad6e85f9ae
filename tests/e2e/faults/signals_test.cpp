// How a Linux service manager, `kill` and a closed terminal stop the plugin: SIGTERM and SIGHUP
// must give the same orderly stop as Ctrl+C, and leave no socket file behind.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"
#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace faults {
namespace {

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, StopsInOrderAndRemovesTheSocketFile) {
    const PipeNames pipes = freshPipeNames();
    const std::string socket = win32::posix::testing::pipeSocketPath(win32::toWide(pipes.server));
    ASSERT_FALSE(socket.empty());
    testsupport::FakeAgent agent(pipes.client, pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith(""), "");
    run->start(run->defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "the server pipe has no socket file";

    ASSERT_EQ(::kill(static_cast<pid_t>(run->pid()), GetParam()), 0);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    ASSERT_TRUE(agent.waitForLoggerClosed());
    const std::string log = agent.logText();
    // The orderly stop: the done signal reached the workers, each ended its loop once.
    EXPECT_EQ(countLines(log, "Malware detector: received done signal"), 1u) << log;
    EXPECT_EQ(countLines(log, "Malware reporter: "), 1u) << log;
    EXPECT_NE(::lstat(socket.c_str(), &st), 0) << "socket file left behind: " << socket;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace faults
