// The plugin under limits on descriptors, memory and threads (prlimit on the real process):
// start-up fails with status 1 and the failure line naming the cause, never an abort.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"

#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/platform_skips.hpp"

namespace faults {
namespace {

const std::string kFailureLine = "Failed to execute application: ";

// Starts the plugin with its own arguments under the given prlimit options.
void startLimited(e2e::PluginRun& run, const std::vector<std::string>& limits) {
    std::vector<std::string> args = limits;
    args.push_back("--");
    args.push_back(e2e::PluginRun::pluginPath());
    for (const std::string& a : run.defaultArgs()) args.push_back(a);
    run.start(args, "/usr/bin/prlimit");
}

// A plain Unix client that sends `request`, reads the answer up to the server's end of stream
// and stays connected: the plugin keeps the connection open while it waits for the client to
// close. -1 when it could not connect.
int answeredAndStaying(const std::string& path, const std::string& request, std::string& answer) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    answer.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) {
            answer += "<hang guard>";
            break;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    return fd;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ResourceLimits, TooFewDescriptorsFailTheStartUpWithTheFailureLine) {
    MDP_SKIP_UNDER_SANITIZERS(
        "the sanitizer's runtime needs descriptors of its own (its memory checks open a pipe)");
    for (int limit = 6; limit <= 12; ++limit) {
        SCOPED_TRACE("descriptors: " + std::to_string(limit));
        const PipeNames pipes = freshPipeNames();
        testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
        auto run = pluginRun(pipes, e2e::configWith(""), "first\n");
        startLimited(*run, {"--nofile=" + std::to_string(limit)});
        EXPECT_EQ(run->wait(), 1) << run->stderrText();
        const std::string out = run->stdoutText();
        EXPECT_EQ(out.rfind(kFailureLine, 0), 0u) << out;
        // The cause, in the system's words: the emulation's or the C library's.
        EXPECT_TRUE(contains(out, "The system cannot open the file.") ||
                    contains(out, "Too many open files"))
            << out;
    }
}

TEST(ResourceLimits, UnderAnyAddressSpaceLimitThePluginServesOrFailsWithTheFailureLine) {
    MDP_SKIP_UNDER_SANITIZERS("the sanitizer's shadow memory does not fit in these limits");
    // From just enough to load the program, through too little for all of its threads, to
    // enough: every run either serves the shutdown request and ends with 0, or ends with 1 and
    // the failure line. Never an abort, never a hang.
    for (unsigned mib = 74; mib <= 92; mib += 1) {
        SCOPED_TRACE("address space: " + std::to_string(mib) + " MiB");
        const PipeNames pipes = freshPipeNames();
        testsupport::FakeAgent agent(pipes.client, pipes.logger);
        auto run = pluginRun(pipes, e2e::configWith(""), "first\nsecond\n");
        startLimited(*run, {"--as=" + std::to_string(mib << 20)});
        std::optional<int> status;
        std::string answer;
        const auto guardEnd = std::chrono::steady_clock::now() + testsupport::kHangGuard.chrono();
        while (!(status = run->endedWithin(std::chrono::milliseconds(20)))) {
            if (std::chrono::steady_clock::now() > guardEnd) break;
            answer = askGuarded(pipes.server, kShutdownRequest,
                                base::Duration(100 * base::Duration::Millisecond));
            if (answer.rfind("dial failed", 0) != 0) status = run->wait();
        }
        const std::string out = run->stdoutText();
        ASSERT_TRUE(status.has_value()) << "hang guard: " << out;
        if (*status == 0) {
            EXPECT_EQ(answer, kShutdownAnswer) << out;
        } else {
            EXPECT_EQ(*status, 1) << out << run->stderrText();
            EXPECT_EQ(out.rfind(kFailureLine, 0), 0u) << out << run->stderrText();
        }
    }
}

TEST(ResourceLimits, ClientsThatStayConnectedLeaveDescriptorsForTheShutdownRequest) {
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith(""), "first\n");
    constexpr int kLimit = 64;
    startLimited(*run, {"--nofile=" + std::to_string(kLimit)});
    ASSERT_EQ(askGuarded(pipes.server, kNotFoundRequest), kNotFoundAnswer);
    const std::string path = win32::posix::testing::pipeSocketPath(win32::toWide(pipes.server));
    // Far more answered clients than the plugin has descriptors, none of them closing.
    std::vector<int> staying;
    for (int i = 0; i < 2 * kLimit; ++i) {
        std::string answer;
        const int fd = answeredAndStaying(path, kNotFoundRequest, answer);
        ASSERT_GE(fd, 0) << "client " << i;
        staying.push_back(fd);
        ASSERT_EQ(answer, kNotFoundAnswer) << "client " << i;
    }
    EXPECT_EQ(askGuarded(pipes.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    for (const int fd : staying) ::close(fd);
}

TEST(ResourceLimits, AnEventsFileTooLargeForTheMemoryIsAnErrorRecordAndTheStandBy) {
    MDP_SKIP_UNDER_SANITIZERS(
        "the sanitizer's shadow memory does not fit in a 160 MiB address space");
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    // Each line costs far more held than read: 20 million lines never fit in 160 MiB.
    std::string events;
    events.reserve(40u << 20);
    while (events.size() < (40u << 20)) events += "x\n";
    auto run = pluginRun(pipes, e2e::configWith(""), events);
    events.clear();
    events.shrink_to_fit();
    startLimited(*run, {"--as=" + std::to_string(160u << 20)});
    ASSERT_TRUE(logs.waitForLog("Malware detector: unable to read events file"))
        << run->stdoutText() << run->stderrText() << logs.logText();
    EXPECT_TRUE(logs.waitForLog("Malware detector: there are no events, stand by mode"));
    EXPECT_EQ(askGuarded(pipes.server, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText() << run->stderrText();
    EXPECT_TRUE(contains(logs.logText(), "file scan: not enough memory for the events file"));
}

}  // namespace
}  // namespace faults
