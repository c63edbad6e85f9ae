/*
 * Drives a reporter that takes queued messages and POSTs each one as JSON to an agent over a
 * connection of its own, and checks the bytes sent, the log records and the finish callbacks. The
 * dialer is handed to the reporter, so a test can put in an in-memory agent, a dialer that fails,
 * or a pipe whose far end is already closed. Most tests give Run a channel that is filled and
 * closed beforehand, so it returns by itself; others stop it by cancelling the context. The
 * agent's requests are read only after it has finished serving, because it answers independently
 * of Run. Two parameterised suites cover the agent's answers, without and with Retry.
 */
#include "src/reporter/reporter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "src/entity/context.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/mem_conn.hpp"
#include "tests/support/recording_log.hpp"

namespace {

using model::EventsChannel;
using model::MalwareDetectionMessage;
using testsupport::AgentOptions;
using testsupport::FakeAgent;
using testsupport::MemConn;
using testsupport::RecordingLog;
using namespace std::chrono_literals;

// The last record of a run tells how it ended: this text when the context was cancelled, the next
// one when the channel was closed and its messages had been taken.
constexpr const char* kDoneRecord =
    "Malware reporter: received done signal, terminating controller";
constexpr const char* kClosedRecord =
    "Malware reporter: events chan is closed, terminating controller";
// Compared character for character with the logged message, so the spelling must stay in step with
// the reporter's.
constexpr const char* kFailedRecord = "Unable to proccess event";
// The length of 2 matches the body "ok", so the reader knows where the answer ends without waiting
// for the close.
constexpr const char* kOK = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The in-memory agent's answer to every request.
AgentOptions answer(std::string bytes) {
    AgentOptions options;
    options.answer = std::move(bytes);
    return options;
}
// An in-memory agent whose replies are written by `reply`, each connection closed after it.
AgentOptions replying(std::function<void(base::Conn&)> reply) {
    AgentOptions options;
    // The wrapper owns the callback, but the tests' lambdas capture locals by reference. Those
    // locals have to outlive the agent, which is why the tests declare them before it.
    options.reply = [reply = std::move(reply)](base::Conn& conn) {
        reply(conn);
        return false;
    };
    return options;
}
// Waits until every connection dialled so far has been answered and closed.
void waitUntilAllServed(const FakeAgent& agent) {
    // The number of dials is read once, at the call, so call this only when no more dials can
    // follow, that is after Run or proccess has returned. A failed ASSERT leaves just this helper;
    // the calling test goes on to its own checks.
    ASSERT_TRUE(agent.waitForServed(agent.dials().size()));
}

// The timestamp holds UTC seconds, nanoseconds and the zone offset in seconds. 1797270915 is
// 17:55:15 UTC, the offset of 3600 turns that into 18:55:15+01:00, and 123456700 ns is written as
// .1234567 without the trailing zeros.
MalwareDetectionMessage message(std::string text) {
    // 2026-12-14T18:55:15.1234567+01:00
    return {"localhost", "Source", std::move(text), base::Timestamp{1797270915, 123456700, 3600}};
}

// Filled by position: the request path, the value of the broker path header, the pipe name and the
// dial timeout. Swapping the first two would still compile, as both are strings. Tests that want
// Retry set it themselves.
reporter::Config defaultConfig() {
    return {"/malware/data", "/malwareDetection", "\\\\.\\pipe\\MalwareToCore",
            base::Duration(1min)};
}

// Builds the whole request, so a comparison pins the header order, the empty Host value and the
// line ends as well as the values. Content-Length is counted in bytes from `json`, after escaping,
// so callers pass the body exactly as it should travel.
std::string expectedRequest(const std::string& path, const std::string& broker,
                            const std::string& transaction, const std::string& json) {
    return "POST " + path + " HTTP/1.1\r\n" +
           "Host: \r\n"
           "User-Agent: longRunningPlugin\r\n"
           "Content-Length: " +
           std::to_string(json.size()) + "\r\n" + "Velmora-Plugin-Broker-Path: " + broker + "\r\n" +
           "Velmora-Plugin-Persist-Data: true\r\n"
           "X-Request-Id: " +
           transaction + "\r\n\r\n" + json;
}

// Queues the messages and closes the channel, so Run delivers them all and returns.
EventsChannel closedChannelWith(const std::vector<MalwareDetectionMessage>& messages) {
    EventsChannel events(model::kEventsChannelCapacity);
    // Nothing here checks that a message was accepted; one that was not would show up later as a
    // missing request.
    for (const auto& m : messages) events.trySend(m);
    events.close();
    return events;
}

class ReporterTest : public ::testing::Test {
  protected:
    base::Context ctx_ = entity::ContextWithTransactionID(base::Context::background());
    // Reads the id out of ctx_, so it must stay declared after it: members are initialised in
    // order of declaration.
    std::string transaction_ = entity::GetTransactionContextValue(ctx_);
    std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
};

TEST_F(ReporterTest, DeliversEveryEventInOrderEachOnItsOwnConnection) {
    FakeAgent agent(answer(kOK));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    r.Run(ctx_, closedChannelWith({message("line one"), message("<b> & \"x\"")}));
    waitUntilAllServed(agent);

    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0],
              expectedRequest("/malware/data", "/malwareDetection", transaction_,
                              "{\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":"
                              "\"line one\",\"createdAt\":\"2026-12-14T18:55:15.1234567+01:00\"}"));
    EXPECT_EQ(requests[1],
              expectedRequest("/malware/data", "/malwareDetection", transaction_,
                              "{\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":"
                              "\"\\u003cb\\u003e \\u0026 \\\"x\\\"\",\"createdAt\":"
                              "\"2026-12-14T18:55:15.1234567+01:00\"}"));
    // The configured pipe name and timeout have to reach the dialer unchanged for both
    // connections.
    for (const auto& [name, timeout] : agent.dials()) {
        EXPECT_EQ(name, "\\\\.\\pipe\\MalwareToCore");
        EXPECT_EQ(timeout, base::Duration(1min));
    }
    EXPECT_TRUE(agent.allClientsClosed());
    // A successful delivery writes no record, so the one record for two events is the end of the
    // run.
    ASSERT_EQ(log_->records().size(), 1u);
    EXPECT_EQ(log_->records()[0].level, "INFO");
    EXPECT_EQ(log_->records()[0].message, kClosedRecord);
    EXPECT_EQ(log_->records()[0].transaction, transaction_);
}

// An empty value keeps its header line, with nothing after the colon and the space. The broker
// path is emptied in the configuration, and the transaction is missing because the plain context
// was never given one.
TEST_F(ReporterTest, EmptyBrokerPathAndMissingTransactionAreSentEmpty) {
    FakeAgent agent(answer(kOK));
    reporter::Config conf = defaultConfig();
    conf.BrokerDataPath = "";
    conf.AgentDataPath = "/custom/events";
    reporter::MalwareReporter r(log_, conf, agent.dialer());
    const base::Context plain = base::Context::background();
    r.Run(plain, closedChannelWith({message("m")}));
    waitUntilAllServed(agent);

    ASSERT_EQ(agent.requests().size(), 1u);
    // The body comes from marshalJSON here, since the delivery test already pins its exact text.
    EXPECT_EQ(agent.requests()[0],
              expectedRequest("/custom/events", "", "", model::marshalJSON(message("m")).value()));
    EXPECT_EQ(log_->records().size(), 1u);
}

struct ExchangeCase {
    const char* name;
    std::string response;   // what the agent answers before it closes
    std::string wantError;  // error text of the record; empty: delivered
    // Set where the end of the error text depends on how reading the answer failed; then the fixed
    // beginning is compared and something has to follow it.
    bool prefixOnly = false;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ExchangeCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReporterExchange : public ReporterTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ReporterExchange, OneErrorRecordPerFailedEventAndTheNextEventStillGoes) {
    const ExchangeCase& c = GetParam();
    int calls = 0;
    // The first event gets the case's answer, the second a plain 200.
    FakeAgent agent(replying([&](base::Conn& conn) {
        // For ClosedWithoutAnswer the first answer is empty, so the reporter sees nothing but the
        // connection closing.
        base::writeAll(conn, ++calls == 1 ? c.response : std::string(kOK));
    }));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    // Each event is finished, delivered or failed, before the next is taken.
    std::vector<size_t> finishedAfter;
    // Notes how many requests the agent has received at each finish, which ties the callback to a
    // point in the sequence and not just to a number of calls.
    r.OnFinished([&] { finishedAfter.push_back(agent.requests().size()); });
    r.Run(ctx_, closedChannelWith({message("first"), message("second")}));
    waitUntilAllServed(agent);

    // {1, 2} means one finish per event, and that the second request had not arrived when the
    // first event was finished. This holds for failed events too: without Retry, a failure also
    // finishes an event.
    EXPECT_EQ(finishedAfter, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(agent.requests().size(), 2u);
    EXPECT_TRUE(agent.allClientsClosed());
    const auto records = log_->records();
    if (c.wantError.empty()) {
        ASSERT_EQ(records.size(), 1u);
    } else {
        // The failed first event and the end of the run make two records; the second event is
        // delivered and adds none.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, "ERROR");
        EXPECT_EQ(records[0].message, kFailedRecord);
        EXPECT_EQ(records[0].transaction, transaction_);
        if (c.prefixOnly) {
            // A search with rfind from position 0 can match only at the very start, so a result of
            // 0 means "begins with".
            EXPECT_EQ(records[0].errorText.rfind(c.wantError, 0), 0u) << records[0].errorText;
            // The prefix ends in a colon and a space, so a text of the same length would be an
            // error without its cause.
            EXPECT_GT(records[0].errorText.size(), c.wantError.size());
        } else {
            EXPECT_EQ(records[0].errorText, c.wantError);
        }
    }
    EXPECT_EQ(records.back().message, kClosedRecord);
}

// Only status 200 counts as delivered: 201 and 204 are failures although they are success codes in
// HTTP. The framing of a 200 does not matter, be it a length, chunks or reading to the close, but
// the body has to be complete: TruncatedBody promises 10 bytes, sends the 5 of "short" and fails.
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReporterExchange,
    ::testing::Values(
        ExchangeCase{"Status200WithLength", kOK, ""},
        ExchangeCase{"Status200ReadToClose", "HTTP/1.1 200 OK\r\n\r\nbody until close", ""},
        ExchangeCase{"Status200Chunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                     ""},
        ExchangeCase{"Status500",
                     "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nboom",
                     "send event: agent returned status: 500"},
        ExchangeCase{"Status201", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
                     "send event: agent returned status: 201"},
        ExchangeCase{"Status204", "HTTP/1.1 204 No Content\r\n\r\n",
                     "send event: agent returned status: 204"},
        ExchangeCase{"ClosedWithoutAnswer", "", "send event: receive response: ", true},
        ExchangeCase{"MalformedAnswer", "hello agent\r\n\r\n",
                     "send event: receive response: ", true},
        ExchangeCase{"TruncatedBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
                     "send event: receive response: ", true}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST_F(ReporterTest, DialFailureIsLoggedPerEventWithTheCauseAttached) {
    const base::Error cause = base::newError("The system cannot find the file specified.");
    int dials = 0;
    reporter::MalwareReporter r(
        log_, defaultConfig(),
        [&](const std::string&, base::Duration) -> base::Result<std::shared_ptr<base::Conn>> {
            ++dials;
            return cause;
        });
    r.Run(ctx_, closedChannelWith({message("a"), message("b")}));

    // One dial per event: without Retry a failed dial is not repeated, and the first failure does
    // not keep the second event from being tried.
    EXPECT_EQ(dials, 2);
    const auto records = log_->records();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].level, "ERROR");
        EXPECT_EQ(records[i].errorText,
                  "send event: dial client pipe: The system cannot find the file specified.");
        EXPECT_EQ(records[i].message, kFailedRecord);
    }
    // Run leaves only text in the log, so the error chain can be checked only on the value that
    // proccess returns.
    base::Error err = r.proccess(ctx_, message("c"));
    EXPECT_TRUE(err.is(cause)) << "the dial error stays in the chain";
}

TEST_F(ReporterTest, WriteFailureIsASendRequestError) {
    std::shared_ptr<MemConn> client;
    reporter::MalwareReporter r(
        log_, defaultConfig(),
        [&](const std::string&, base::Duration) -> base::Result<std::shared_ptr<base::Conn>> {
            // The error given to memPipe is what a write on the client end reports once the server
            // end is closed; the expected text below ends with it.
            auto [c, server] = testsupport::memPipe(base::newError("The pipe is being closed."));
            std::ignore = server->Close();  // the agent went away at once
            // Kept so that the test can still ask, after proccess has dropped its own reference,
            // whether the connection was closed.
            client = c;
            return std::shared_ptr<base::Conn>(c);
        });
    base::Error err = r.proccess(ctx_, message("a"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "send event: send request: The pipe is being closed.");
    EXPECT_TRUE(client->closed());
}

TEST_F(ReporterTest, EncodingFailureClosesTheDialledConnection) {
    FakeAgent agent(answer(kOK));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    MalwareDetectionMessage bad = message("x");
    // 253402300800 is 10000-01-01 00:00:00 UTC, the first second that needs a five-digit year. The
    // offset of one hour from message() moves it further into that year, not back out of it.
    bad.CreatedAt.unixSeconds = 253402300800;  // year 10000
    base::Error err = r.proccess(ctx_, bad);
    waitUntilAllServed(agent);

    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "send event: marshal data: createdAt: year outside of range [0,9999]");
    // One request of no bytes: the connection is dialled before the message is encoded, so an
    // encoding failure has an open connection to close.
    ASSERT_EQ(agent.requests().size(), 1u);
    EXPECT_EQ(agent.requests()[0], "") << "nothing is written";
    EXPECT_TRUE(agent.allClientsClosed());
}

TEST_F(ReporterTest, DoneWhileMessagesAreQueuedDeliversNone) {
    FakeAgent agent(answer(kOK));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    auto [ctx, cancel] = base::withCancel(ctx_);
    EventsChannel events(model::kEventsChannelCapacity);
    for (int i = 0; i < 3; ++i) events.trySend(message("queued"));
    // Cancelled before Run starts, so the stop and three messages are ready at the same time and
    // the stop has to win. The channel stays open, so nothing but the stop can end Run.
    cancel();
    r.Run(ctx, events);

    EXPECT_TRUE(agent.dials().empty());
    EXPECT_EQ(events.size(), 3u);
    ASSERT_EQ(log_->records().size(), 1u);
    EXPECT_EQ(log_->records()[0].message, kDoneRecord);
    EXPECT_EQ(log_->records()[0].transaction, transaction_);
}

TEST_F(ReporterTest, DoneWhileRunningEndsRunAfterTheCurrentDelivery) {
    base::Signal answered;
    FakeAgent agent(replying([&](base::Conn& conn) {
        base::writeAll(conn, std::string(kOK));
        // Fires when the answer has been written, perhaps before the reporter has read it. The
        // cancel below may therefore fall inside the delivery, which must still end as a success.
        answered.close();
    }));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    auto [ctx, cancel] = base::withCancel(ctx_);
    EventsChannel events(model::kEventsChannelCapacity);
    // `ctx = ctx` gives the thread its own copy of the context. It is a structured binding, which
    // a lambda could not capture directly before C++20.
    std::thread t([&, ctx = ctx] { r.Run(ctx, events); });
    events.trySend(message("live"));
    answered.wait();
    cancel();
    t.join();
    // Comes after the join, when no further dial can change the number of connections to wait for.
    waitUntilAllServed(agent);

    EXPECT_EQ(agent.requests().size(), 1u);
    ASSERT_EQ(log_->records().size(), 1u) << "the delivery in progress succeeded";
    EXPECT_EQ(log_->records()[0].message, kDoneRecord);
}

struct RetryCase {
    const char* name;
    int failedDials;                   // dials that fail before the agent is there
    std::vector<std::string> answers;  // per exchange; "": the connection closes unanswered
    // Counts connections that reached the agent; a failed dial is not one, so two failed dials
    // followed by one answer make 1.
    size_t wantExchanges;
    // Compared as the beginning of the first record's error text.
    std::string wantError;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class ReporterRetry : public ReporterTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ReporterRetry, AnEventThatDidNotReachTheAgentIsTriedAgainOneItRefusedIsNot) {
    const RetryCase& c = GetParam();
    size_t exchanges = 0;
    FakeAgent agent(replying([&](base::Conn& conn) {
        // Past the end of the list the last answer is repeated: with {"", kOK}, exchange 0 gets no
        // answer and exchanges 1, 2 and so on get kOK. The list must not be empty, or size() - 1
        // would wrap around.
        const std::string& a = c.answers[std::min(exchanges++, c.answers.size() - 1)];
        if (!a.empty()) base::writeAll(conn, a);
    }));
    int dials = 0;
    reporter::Config conf = defaultConfig();
    conf.Retry = true;
    reporter::MalwareReporter r(
        log_, conf,
        [&](const std::string& name,
            base::Duration timeout) -> base::Result<std::shared_ptr<base::Conn>> {
            // With failedDials at 2, calls 1 and 2 return the error and call 3 is passed on to the
            // agent.
            if (++dials <= c.failedDials) {
                return base::newError(
                    "The system cannot find the file "
                    "specified.");
            }
            return agent.dialer()(name, timeout);
        });
    std::vector<size_t> finishedAfter;
    r.OnFinished([&] { finishedAfter.push_back(agent.requests().size()); });
    // The channel is closed from the start, which must not cut the tries for the event already
    // taken short.
    r.Run(ctx_, closedChannelWith({message("first")}));
    waitUntilAllServed(agent);

    EXPECT_EQ(agent.requests().size(), c.wantExchanges);
    // The braces make a vector with one element that holds the count, not a vector of that length.
    EXPECT_EQ(finishedAfter, (std::vector<size_t>{c.wantExchanges})) << "finished once, at the end";
    const auto records = log_->records();
    // A lower bound only: the error and the end of the run must be there, and records of other
    // levels may stand between them. The loop below counts the errors exactly.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].errorText.rfind(c.wantError, 0), 0u) << records[0].errorText;
    // One error record per event, however many tries it took.
    size_t errors = 0;
    for (const auto& rec : records) errors += rec.level == "ERROR" ? 1 : 0;
    EXPECT_EQ(errors, 1u);
}

// RefusedWithAnotherStatus keeps a kOK in reserve: a second try would succeed and show as 2
// exchanges instead of 1. A failed dial or a lost connection leads to another try, while a status
// from the agent settles the event.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReporterRetry,
    ::testing::Values(
        RetryCase{"AgentAwayForTwoDials", 2, {kOK}, 1, "send event: dial client pipe: "},
        RetryCase{
            "ConnectionLostBeforeTheAnswer", 0, {"", kOK}, 2, "send event: receive response: "},
        RetryCase{"RefusedWithAnotherStatus",
                  0,
                  {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", kOK},
                  1,
                  "send event: agent returned status: 500"}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

TEST_F(ReporterTest, AStopWhileAnEventIsTriedAgainIsNotHeldAndLeavesItUnfinished) {
    reporter::Config conf = defaultConfig();
    conf.Retry = true;
    reporter::MalwareReporter r(
        log_, conf,
        [&](const std::string&, base::Duration) -> base::Result<std::shared_ptr<base::Conn>> {
            return base::newError("The system cannot find the file specified.");
        });
    // Both flags are written on Run's thread without a lock; reading them is sound only after the
    // join.
    bool finished = false;
    bool stopped = false;
    r.OnFinished([&] { finished = true; });
    r.OnStopped([&] { stopped = true; });
    auto [ctx, cancel] = base::withCancel(ctx_);
    EventsChannel events(model::kEventsChannelCapacity);
    events.trySend(message("never delivered"));
    std::thread t([&, ctx = ctx] { r.Run(ctx, events); });
    // Makes the cancel fall after the first failed try, while the event is being retried. A cancel
    // before Run took the event would test a different case.
    log_->waitFor(1);  // the first failure
    cancel();
    // Returns only if the stop breaks off the retrying, since this dialer never succeeds.
    t.join();

    EXPECT_FALSE(finished) << "the position stays before the event";
    EXPECT_TRUE(stopped);
    EXPECT_EQ(log_->records().back().message, kDoneRecord);
}

}  // namespace
