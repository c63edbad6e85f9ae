// Who gets the plugin's pipes: a second plugin, the leftovers of a killed one, malformed
// names, a client running as another user, and another user's listener on the plugin's names.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"
#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/stdio_child.hpp"

namespace faults {
namespace {

const std::string kInvalidName =
    "The filename, directory name, or volume label syntax is incorrect.";

std::string failureLine(const std::string& chain) {
    return "Failed to execute application: " + chain;
}

TEST(PipeNames, ASecondPluginOnTheSameServerPipeIsRefused) {
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent agent(pipes.client, pipes.logger);
    auto first = pluginRun(pipes, e2e::configWith(""), "");
    first->start(first->defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));

    e2e::PluginRun second(e2e::configWith(""), "");
    second.start(
        {(second.dir() / "config.json").string(), "", pipes.server, second.clientPipe, "none"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.stdoutText(), failureLine("create server pipe: create pipe: open " +
                                               pipes.server + ": Access is denied."));

    // The refused one took nothing away: the first still answers on its pipe.
    EXPECT_EQ(askGuarded(pipes.server, kNotFoundRequest), kNotFoundAnswer);
    EXPECT_EQ(askGuarded(pipes.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(first->wait(), 0);
}

TEST(PipeNames, TheSocketLeftByAKilledPluginIsTakenOver) {
    const PipeNames pipes = freshPipeNames();
    const std::string socket = win32::posix::testing::pipeSocketPath(win32::toWide(pipes.server));
    ASSERT_FALSE(socket.empty());
    {
        testsupport::FakeAgent agent(pipes.client, pipes.logger);
        auto killed = pluginRun(pipes, e2e::configWith(""), "");
        killed->start(killed->defaultArgs());
        ASSERT_TRUE(agent.waitForLog("stand by mode"));
        // Leaving the scope kills the plugin outright: no clean-up of its own runs.
    }
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "no stale socket file to take over";
    ASSERT_TRUE(S_ISSOCK(st.st_mode));

    const PipeNames others = freshPipeNames();
    testsupport::FakeAgent agent(others.client, others.logger);
    auto next = pluginRun({pipes.server, others.client, others.logger}, e2e::configWith(""), "");
    next->start(next->defaultArgs());
    EXPECT_EQ(askGuarded(pipes.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(next->wait(), 0) << next->stdoutText();
    // The last instance gone, the name is free again.
    EXPECT_NE(::lstat(socket.c_str(), &st), 0);
}

// Another user takes the name of root's logger pipe first: the plugin sends it nothing, and its
// failure names that user.
TEST(PipeNames, ALoggerPipeOfAnotherUserGetsNothingAndIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    const PipeNames pipes = freshPipeNames();
    const std::string socket = win32::posix::testing::pipeSocketPath(win32::toWide(pipes.logger));
    ASSERT_FALSE(socket.empty());
    const std::string folder = socket.substr(0, socket.rfind('/'));
    // The shared folder as a root process makes it, should no plugin have run yet.
    if (::mkdir(folder.c_str(), 01777) == 0) ::chmod(folder.c_str(), 01777);
    testsupport::StdioChild listener(WIN32_TEST_CHILD, {"listen-as", "4242", socket});
    ASSERT_EQ(listener.readLine(), "listening");

    e2e::PluginRun run(e2e::configWith(""), "");
    run.start(
        {(run.dir() / "config.json").string(), "", run.serverPipe, run.clientPipe, pipes.logger});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.stdoutText(), failureLine("connect to logger pipe: open " + pipes.logger +
                                            ": Access is denied. (the socket file " + socket +
                                            " is owned by user 4242)"));
    listener.closeInput();
    EXPECT_EQ(listener.readLine(), "connections 0 bytes 0");
    ::unlink(socket.c_str());
}

struct NameCase {
    std::string label;
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

const NameCase kMalformedNames[] = {
    {"ParentInNamespace", R"(\\.\pipe\..\escape)"},
    {"ParentDeeperInNamespace", R"(\\.\pipe\a\..\..\etc)"},
    {"ParentInAbsolutePath", "/tmp/../etc/mdp-escape"},
    {"DotOnly", R"(\\.\pipe\.)"},
    {"EmptyPipeName", R"(\\.\pipe\)"},
    {"SlashInPipeName", R"(\\.\pipe\a/b)"},
    {"ControlCharacter", "\\\\.\\pipe\\bad\x01name"},
    {"TooLongForASocket", R"(\\.\pipe\)" + std::string(120, 'n')},
    {"TooLongAbsolute", "/tmp/" + std::string(120, 'n')},
    {"RemoteServer", R"(\\server\pipe\name)"},
    {"RelativePath", "relative/name"},
    {"DriveLetter", R"(C:\pipe\name)"},
};

class MalformedServerPipe : public ::testing::TestWithParam<NameCase> {};

TEST_P(MalformedServerPipe, IsRefusedWithTheInvalidNameError) {
    const std::string& name = GetParam().name;
    e2e::PluginRun run(e2e::configWith(""), "");
    run.start({(run.dir() / "config.json").string(), "", name, run.clientPipe, "none"});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.stdoutText(),
              failureLine("create server pipe: create pipe: open " + name + ": " + kInvalidName));
}

class MalformedLoggerPipe : public ::testing::TestWithParam<NameCase> {};

TEST_P(MalformedLoggerPipe, IsRefusedWithTheInvalidNameError) {
    const std::string& name = GetParam().name;
    e2e::PluginRun run(e2e::configWith(""), "");
    run.start({(run.dir() / "config.json").string(), "", run.serverPipe, run.clientPipe, name});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.stdoutText(),
              failureLine("connect to logger pipe: open " + name + ": " + kInvalidName));
}

std::string caseName(const ::testing::TestParamInfo<NameCase>& info) {
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Names, MalformedServerPipe, ::testing::ValuesIn(kMalformedNames),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Names, MalformedLoggerPipe, ::testing::ValuesIn(kMalformedNames),
                         caseName);

// A copy of the probe that any user can run, whatever the modes of the build folder's parents
// (a build under a home directory of mode 0700, say). Removed with its directory.
class PublicProbe {
  public:
    PublicProbe() {
        char dir[] = "/tmp/mdp-probe-XXXXXX";
        if (::mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        std::error_code ec;
        const std::filesystem::path copy = dir_ / "pipe_probe";
        if (::chmod(dir, 0755) != 0 || !std::filesystem::copy_file(MDP_PIPE_PROBE_PATH, copy, ec) ||
            ::chmod(copy.c_str(), 0755) != 0) {
            return;
        }
        path_ = copy.string();
    }
    ~PublicProbe() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // Empty when the copy failed.
    const std::string& path() const { return path_; }

  private:
    std::filesystem::path dir_;
    std::string path_;
};

// Runs the probe client as `user` (or as this process's user) and returns what it printed.
std::string probeAs(const passwd* user, const std::string& pipe, const std::string& request) {
    const PublicProbe probe;
    if (probe.path().empty()) return "<probe could not be copied>";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                                ::setuid(user->pw_uid) != 0)) {
            ::_exit(3);
        }
        const char* argv[] = {probe.path().c_str(), pipe.c_str(), request.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(4);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::kHangGuard.chrono();
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (pid > 0) {
        ::kill(pid, SIGKILL);  // only does something on the hang guard
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) >= 3) text += "<probe could not start>";
    }
    return text;
}

TEST(PipeSecurity, AClientRunningAsAnotherUserIsRefusedWhenTheDescriptorIsEnabled) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user nobody";

    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent agent(pipes.client, pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith(R"("EnableSecDescOnNamedPipe": true)"), "");
    run->start(run->defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));

    // The same client as root gets through: the refusal below is about the user alone.
    EXPECT_EQ(probeAs(nullptr, pipes.server, kNotFoundRequest), kNotFoundAnswer);
    EXPECT_EQ(probeAs(nobody, pipes.server, kShutdownRequest),
              "dial failed: open " + pipes.server + ": Access is denied.");

    // Nothing reached the plugin: still running, nothing logged about a request.
    EXPECT_EQ(askGuarded(pipes.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0);
    ASSERT_TRUE(agent.waitForLoggerClosed());
    EXPECT_EQ(countLines(agent.logText(), "Failed to handle request"), 0u) << agent.logText();
    EXPECT_EQ(countLines(agent.logText(), "Received shutdown call"), 1u);
}

}  // namespace
}  // namespace faults
