// The plugin against an agent that is alive but frozen (stopped, as a debugger or the swap
// would hold it): no dial waits past its time-out, and an interrupt stops the plugin during
// one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"
#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"

namespace faults {
namespace {

// A second plugin serving `pipe`, stopped once it has answered there: a server that holds
// its name and a free instance but answers nobody.
class FrozenServer {
  public:
    explicit FrozenServer(const std::string& pipe) : run_(e2e::configWith(""), "") {
        run_.serverPipe = pipe;
        run_.clientPipe = testsupport::uniquePipeName("unused");
        run_.loggerPipe = "none";
        run_.start(run_.defaultArgs());
        serving_ = askGuarded(pipe, kNotFoundRequest) == kNotFoundAnswer;
        int status = 0;
        stopped_ = serving_ && kill(static_cast<pid_t>(run_.pid()), SIGSTOP) == 0 &&
                   waitpid(static_cast<pid_t>(run_.pid()), &status, WUNTRACED) > 0 &&
                   WIFSTOPPED(status);
    }
    ~FrozenServer() {
        kill(static_cast<pid_t>(run_.pid()), SIGCONT);
        run_.kill();
    }
    bool frozen() const { return stopped_; }

  private:
    e2e::PluginRun run_;
    bool serving_ = false;
    bool stopped_ = false;
};

// Sockets in the system whose address names `path`: a pending connection to one of the
// server's sockets adds one.
size_t socketsNaming(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    size_t n = 0;
    for (std::string line; std::getline(table, line);) n += line.find(path) != std::string::npos;
    return n;
}

// Waits until a process has connected to a socket of `path` since `before` was counted.
bool waitForConnectionTo(const std::string& path, size_t before) {
    const auto end = std::chrono::steady_clock::now() + testsupport::kHangGuard.chrono();
    while (socketsNaming(path) <= before) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(FrozenAgent, TheLoggerPipeDialEndsAtItsTimeOut) {
    const PipeNames pipes = freshPipeNames();
    FrozenServer logger(pipes.logger);
    ASSERT_TRUE(logger.frozen());
    auto run = pluginRun(pipes, e2e::configWith(R"("pipeDialTimeout": "1s")"), "first\n");
    run->start(run->defaultArgs());
    EXPECT_EQ(run->wait(), 1) << "the dial outlived its time-out";
    EXPECT_EQ(run->stdoutText(),
              "Failed to execute application: connect to logger pipe: i/o timeout");
}

TEST(FrozenAgent, AnInterruptStopsThePluginWhileItDialsTheLoggerPipe) {
    const PipeNames pipes = freshPipeNames();
    FrozenServer logger(pipes.logger);
    ASSERT_TRUE(logger.frozen());
    const std::string path = win32::posix::testing::pipeSocketPath(win32::toWide(pipes.logger));
    const size_t before = socketsNaming(path);
    // A time-out far beyond the hang guard: only the interrupt can end this dial in time.
    auto run = pluginRun(pipes, e2e::configWith(R"("pipeDialTimeout": "1h")"), "first\n");
    run->start(run->defaultArgs());
    ASSERT_TRUE(waitForConnectionTo(path, before));
    ASSERT_TRUE(run->interrupt());
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    EXPECT_EQ(run->stdoutText(), "");
}

}  // namespace
}  // namespace faults
