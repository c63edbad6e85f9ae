// How the plugin ends when the stop meets other traffic: a client still connected to the
// server pipe, an interrupt during the stop, and a new plugin on the same name right after.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "common/namedpipes/pipe.hpp"
#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"
#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"

namespace faults {
namespace {

const std::string kHandleFailed = "Failed to handle request";

std::string socketFileOf(const std::string& pipe) {
    return win32::posix::testing::pipeSocketPath(win32::toWide(pipe));
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A client of the server pipe, either a plain Unix socket on its socket file (as curl or socat
// would be) or a client of the emulation (as the agent is). Reads are bounded by the hang guard.
class Client {
  public:
    Client(const std::string& pipe, bool plain) : pipe_(pipe), plain_(plain) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
        if (conn_) (void)conn_->Close();
    }

    // False when there is no pipe to connect to any more.
    bool connect() {
        if (!plain_) {
            auto dialled = namedpipes::GetPipeClient()->DialPipe(pipe_, testsupport::kHangGuard);
            if (dialled.ok()) conn_ = *dialled;
            return conn_ != nullptr;
        }
        const std::string path = socketFileOf(pipe_);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    void send(const std::string& text) {
        if (conn_) (void)base::writeAll(*conn_, text);
        if (fd_ >= 0) (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }

    // Everything up to the end of the stream; "<reset>" or "<hang guard>" marks another end.
    std::string readToEnd() {
        std::string out;
        char buffer[4096];
        if (conn_) {
            (void)conn_->SetReadDeadline(base::Clock::now() +
                                         std::chrono::duration_cast<base::Clock::duration>(
                                             testsupport::kHangGuard.chrono()));
            for (;;) {
                const base::IoResult r = conn_->Read(buffer);
                out.append(buffer, r.count);
                if (r.err.is(base::endOfStream())) return out;
                if (r.err) return out + (r.err.timeout() ? "<hang guard>" : "<reset>");
            }
        }
        while (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            const auto guard = std::chrono::duration_cast<std::chrono::milliseconds>(
                testsupport::kHangGuard.chrono());
            if (::poll(&p, 1, static_cast<int>(guard.count())) != 1) return out + "<hang guard>";
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return out;
            if (n < 0) return out + "<reset>";
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

  private:
    std::string pipe_;
    bool plain_;
    int fd_ = -1;
    std::shared_ptr<base::Conn> conn_;
};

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
    const std::string log = stopWithASilentClient(pipes, silent);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(countLines(log, kHandleFailed), 0u) << log;
    EXPECT_FALSE(exists(socketFileOf(pipes.server))) << "socket file left behind";

    // The name is free for the next plugin although the silent client still holds its end.
    PipeNames next = freshPipeNames();
    next.server = pipes.server;
    testsupport::FakeAgent nextLogs(testsupport::uniquePipeName("unused"), next.logger);
    auto restarted = pluginRun(next, e2e::configWith(""), "");
    restarted->start(restarted->defaultArgs());
    EXPECT_EQ(askGuarded(next.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(restarted->wait(), 0) << restarted->stdoutText();
    std::ignore = silent->Close();
}

// A client connected when the stop comes, silent, or queued behind the shutdown request: the
// process ends with exit 0 and takes its socket file with it, the client sees the end.
struct ClientAtTheStopCase {
    const char* name;
    bool plain;
    bool byShutdownRequest;  // else SIGTERM
};

void PrintTo(const ClientAtTheStopCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientAtTheStop : public ::testing::TestWithParam<ClientAtTheStopCase> {};

TEST_P(ClientAtTheStop, LeavesNoSocketFile) {
    const ClientAtTheStopCase& c = GetParam();
    // The plugin takes the client at once, nearly always before the stop: a few runs make
    // sure one has held it.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const PipeNames pipes = freshPipeNames();
        testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
        auto plugin = pluginRun(pipes, e2e::configWith(""), "");
        plugin->start(plugin->defaultArgs());
        ASSERT_TRUE(logs.waitForLog("stand by mode"));
        Client agent(pipes.server, true);
        if (c.byShutdownRequest) {
            ASSERT_TRUE(agent.connect());
        }
        Client other(pipes.server, c.plain);
        ASSERT_TRUE(other.connect());
        if (c.byShutdownRequest) {
            agent.send(kShutdownRequest);
            EXPECT_EQ(agent.readToEnd(), kShutdownAnswer);
        } else {
            ASSERT_EQ(::kill(static_cast<pid_t>(plugin->pid()), SIGTERM), 0);
        }
        EXPECT_EQ(plugin->wait(), 0) << plugin->stdoutText();
        EXPECT_FALSE(exists(socketFileOf(pipes.server))) << "socket file left behind";
        // The end of the stream, or a reset for a plain client still queued when the name went.
        const std::string left = other.readToEnd();
        EXPECT_TRUE(left.empty() || left == "<reset>") << left;
        ASSERT_TRUE(logs.waitForLoggerClosed());
        EXPECT_EQ(countLines(logs.logText(), kHandleFailed), 0u) << logs.logText();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientAtTheStop,
    ::testing::Values(ClientAtTheStopCase{"PlainClientSilentAtSigterm", true, false},
                      ClientAtTheStopCase{"PipeClientSilentAtSigterm", false, false},
                      ClientAtTheStopCase{"PlainClientBehindTheShutdownRequest", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGTERM or SIGINT raced with the agent's shutdown request, in every order: whatever stops the
// plugin first, it exits 0, a request it took is answered whole (an agent it never heard from
// gets nothing, or no pipe at all), and its socket file is gone once it has ended.
TEST(StopRestart, ASignalRacingTheShutdownRequest) {
    enum Order {
        SignalFirst,
        RequestFirst,
        SignalBetweenConnectAndRequest,
        RequestOnceTheStopHasBegun,  // connected, then the request after the stop's first record
    };
    constexpr int kRuns = 80;
    int answered = 0;
    for (int i = 0; i < kRuns; ++i) {
        const int signal = i % 2 ? SIGINT : SIGTERM;
        const Order order = static_cast<Order>((i / 2) % 4);
        const bool plain = (i / 8) % 2 != 0;
        SCOPED_TRACE("run " + std::to_string(i) + ": " + sigabbrev_np(signal) + ", order " +
                     std::to_string(order) + (plain ? ", plain agent" : ", pipe agent"));
        const PipeNames pipes = freshPipeNames();
        testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
        auto plugin = pluginRun(pipes, e2e::configWith(""), "");
        plugin->start(plugin->defaultArgs());
        ASSERT_TRUE(logs.waitForLog("stand by mode"));
        const auto stop = [&] { ASSERT_EQ(::kill(static_cast<pid_t>(plugin->pid()), signal), 0); };
        Client agent(pipes.server, plain);
        if (order == SignalFirst) stop();
        const bool connected = agent.connect();
        if (order == SignalBetweenConnectAndRequest || order == RequestOnceTheStopHasBegun) stop();
        if (order == RequestOnceTheStopHasBegun) {
            ASSERT_TRUE(logs.waitForLog("Plugin server: received done signal"));
        }
        if (connected) agent.send(kShutdownRequest);
        if (order == RequestFirst) stop();
        const std::string answer = connected ? agent.readToEnd() : "";

        EXPECT_EQ(plugin->wait(), 0) << plugin->stdoutText();
        EXPECT_FALSE(exists(socketFileOf(pipes.server))) << "socket file left behind";
        ASSERT_TRUE(logs.waitForLoggerClosed());
        if (countLines(logs.logText(), "Received shutdown call") > 0) {
            EXPECT_EQ(answer, kShutdownAnswer) << "the request was taken, the answer lost";
            ++answered;
        } else {
            EXPECT_TRUE(answer.empty() || answer == "<reset>") << answer;
        }
    }
    EXPECT_GT(answered, 0) << "no run answered the request: the races proved nothing";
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
