// The whole plugin under load: a storm of clients on its server pipe, and a long run of events
// that must all arrive, in order, once each.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>

#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace faults {
namespace {

TEST(PluginLoad, AThousandClientsAtOnceThenTheShutdownIsAnswered) {
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent agent(pipes.client, pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith(""), "");
    run->start(run->defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));

    // The one silent client holds the server for its full 10 s request-head bound.
    std::vector<ClientKind> kinds;
    for (int i = 0; i < 1000; ++i) {
        kinds.push_back(i == 500 ? ClientKind::Silent : static_cast<ClientKind>(i % 3));
    }
    const auto answers = storm(run->serverPipe, kinds);
    std::map<ClientKind, size_t> count;
    for (size_t i = 0; i < kinds.size(); ++i) {
        ++count[kinds[i]];
        EXPECT_EQ(answers[i], kinds[i] == ClientKind::NotFound ? kNotFoundAnswer : "")
            << "client " << i;
    }

    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    ASSERT_TRUE(agent.waitForLoggerClosed());
    const std::string log = agent.logText();
    EXPECT_EQ(countLines(log, " Failed to handle request"),
              count[ClientKind::Garbage] + count[ClientKind::Half] + count[ClientKind::Silent]);
    EXPECT_EQ(countLines(log, "Failed to close connection"), 0u);
    EXPECT_EQ(countLines(log, "Received shutdown call"), 1u);
    // One record per line: nothing a client sent split or forged a line.
    for (const auto& line : agent.logLines()) {
        if (line.rfind(" Profile: ", 0) == 0) continue;
        EXPECT_NE(line.find(" MALWARE-DETECTION-PLUGIN "), std::string::npos) << line;
    }
}

TEST(PluginLoad, TenThousandEventsArriveInOrderOnceEach) {
    constexpr int kEvents = 10000;
    std::string events;
    for (int i = 0; i < kEvents; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "event-%05d\n", i);
        events += line;
    }
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent agent(pipes.client, pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith("", "1us"), events);
    run->start(run->defaultArgs());
    // The hang guard applies to each thousand, so a slow build still gets through.
    for (size_t n = 1000; n <= kEvents; n += 1000) ASSERT_TRUE(agent.waitForRequests(n)) << n;
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();

    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kEvents));
    const std::regex message(R"re("message":"event-(\d{5})")re");
    for (int i = 0; i < kEvents; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(requests[i], m, message)) << requests[i];
        ASSERT_EQ(std::stoi(m[1]), i) << "request " << i;
    }
    ASSERT_TRUE(agent.waitForLoggerClosed());
    EXPECT_EQ(countLines(agent.logText(), "Unable to proccess event"), 0u);
}

}  // namespace
}  // namespace faults
