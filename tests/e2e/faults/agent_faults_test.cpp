// The plugin against an agent that misbehaves on the client pipe: absent, failing, cut off,
// garbled, slow, silent. Real processes, real pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"

namespace faults {
namespace {

const std::string kEvents = "first\nsecond\nthird\n";
const std::string kFailed = "Unable to proccess event";

bool writeText(base::Conn& conn, const std::string& text) {
    (void)base::writeAll(conn, text);
    return false;
}

struct AgentCase {
    std::string name;
    testsupport::Reply reply;
    // The error text of each event's failure record after "send event: "; empty: delivered.
    std::string failure;
};

void PrintTo(const AgentCase& c, std::ostream* os) {
    *os << c.name;
}

class AgentFaults : public ::testing::TestWithParam<AgentCase> {};

TEST_P(AgentFaults, EveryEventIsTriedOnceAndThePluginStillStopsCleanly) {
    const AgentCase& c = GetParam();
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    testsupport::FakeAgent agent(pipes.client, "", scripted(c.reply));
    auto run = pluginRun(pipes, e2e::configWith("", "5ms"), kEvents);
    run->start(run->defaultArgs());

    ASSERT_TRUE(agent.waitForRequests(3));
    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    ASSERT_TRUE(logs.waitForLoggerClosed());

    // One request per event, in file order, never repeated.
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 3u);
    const char* lines[] = {"first", "second", "third"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(requests[i].find(std::string("\"message\":\"") + lines[i] + "\""),
                  std::string::npos)
            << requests[i];
    }
    const std::string log = logs.logText();
    if (c.failure.empty()) {
        EXPECT_EQ(countLines(log, kFailed), 0u) << log;
        return;
    }
    EXPECT_EQ(countLines(log, "ERROR  send event: " + c.failure), 3u) << log;
    EXPECT_EQ(countLines(log, kFailed), 3u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AgentFaults,
    ::testing::Values(
        AgentCase{"Answers500",
                  [](base::Conn& c) {
                      return writeText(c,
                                       "HTTP/1.1 500 Internal Server Error\r\n"
                                       "Content-Length: 4\r\n\r\nnope");
                  },
                  "agent returned status: 500 "},
        AgentCase{"Answers201",
                  [](base::Conn& c) {
                      return writeText(c, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
                  },
                  "agent returned status: 201 "},
        AgentCase{"ClosesWithoutAnswering", [](base::Conn&) { return false; },
                  "receive response: "},
        AgentCase{"ClosesInTheMiddleOfTheHead",
                  [](base::Conn& c) { return writeText(c, "HTTP/1.1 200 OK\r\nContent-Le"); },
                  "receive response: "},
        AgentCase{"ClosesInTheMiddleOfTheBody",
                  [](base::Conn& c) {
                      return writeText(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
                  },
                  "receive response: "},
        AgentCase{"AnswersGarbage",
                  [](base::Conn& c) {
                      static constexpr char kBytes[] = "\x16\x03\x01\x00\xff garbage\r\n\r\n";
                      return writeText(c, std::string(kBytes, sizeof kBytes - 1));
                  },
                  "receive response: "},
        AgentCase{"AnswersAHugeHead",
                  [](base::Conn& c) {
                      return writeText(
                          c, "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(2 << 20, 'x') + "\r\n\r\n");
                  },
                  "receive response: "},
        AgentCase{"AnswersSlowlyByteByByte",
                  [](base::Conn& c) {
                      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                      for (char ch : answer) {
                          (void)base::writeAll(c, std::string(1, ch));
                          // Each byte in a read of its own: the pause is the slow agent itself.
                          std::this_thread::sleep_for(std::chrono::milliseconds(2));
                      }
                      return false;
                  },
                  ""},
        AgentCase{"AnswersChunkedAndKeepsTheConnection",
                  [](base::Conn& c) {
                      (void)base::writeAll(c, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                                                          "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"));
                      return true;  // the plugin must not wait for the close
                  },
                  ""}),
    [](const ::testing::TestParamInfo<AgentCase>& info) { return info.param.name; });

TEST(AgentFaultsAbsent, EveryEventFailsAtTheDialAndThePluginStillStops) {
    const PipeNames pipes = freshPipeNames();
    // Logger only: nobody serves the client pipe.
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    auto run = pluginRun(pipes, e2e::configWith("", "5ms"), kEvents);
    run->start(run->defaultArgs());
    const std::string failure = "ERROR  send event: dial client pipe: open " + run->clientPipe +
                                ": The system cannot find the file specified. " + kFailed;
    // Stand-by follows the last event into the channel, not its delivery: wait for all three.
    ASSERT_TRUE(logs.waitForLog(failure, 3)) << logs.logText();
    EXPECT_EQ(askGuarded(run->serverPipe, kShutdownRequest), kShutdownAnswer);
    EXPECT_EQ(run->wait(), 0) << run->stdoutText();
    ASSERT_TRUE(logs.waitForLoggerClosed());
    const std::string log = logs.logText();
    EXPECT_EQ(countLines(log, failure), 3u) << log;
}

TEST(AgentFaultsSilent, AnAgentThatNeverAnswersEndsInTheForcedQuit) {
    // The first event is taken, the second is held for ever: the reporter cannot stop.
    int served = 0;
    const PipeNames pipes = freshPipeNames();
    testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
    testsupport::FakeAgent agent(pipes.client, "", scripted([&served](base::Conn& c) {
                                     if (++served > 1) return true;
                                     return writeText(
                                         c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                                 }));
    auto run = pluginRun(pipes, e2e::configWith(R"("shutdownTimeout": "1s")", "5ms"), kEvents);
    run->start(run->defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(2));
    // The answer is written while the process waits for its workers; the forced quit may cut
    // it short, so only the exit is checked.
    askGuarded(run->serverPipe, kShutdownRequest);
    EXPECT_EQ(run->wait(), 1);
    EXPECT_EQ(run->stdoutText(),
              "Failed to execute application: force quit after shutdoun timeout: 1s");
    EXPECT_EQ(agent.requests().size(), 2u);
}

}  // namespace
}  // namespace faults
