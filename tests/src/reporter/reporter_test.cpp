#include "src/reporter/reporter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/entity/context.hpp"
#include "tests/support/read_request.hpp"
#include "tests/support/recording_log.hpp"
#include "tests/src/reporter/memory_conn.hpp"

namespace {

using model::EventsChannel;
using model::MalwareDetectionMessage;
using testing_support::MemoryConn;
using testsupport::RecordingLog;
using namespace std::chrono_literals;

constexpr const char* kDoneRecord =
    "Malware reporter: received done signal, terminating controller";
constexpr const char* kClosedRecord =
    "Malware reporter: events chan is closed, terminating controller";
constexpr const char* kFailedRecord = "Unable to proccess event";
constexpr const char* kOK = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

using testsupport::readRequest;

// A host agent on in-memory connections: each dial gets a connection of its own, served on
// its own thread, which reads one request, answers with `respond` and closes.
class MemoryAgent {
  public:
    using Respond = std::function<void(base::Conn& conn, const std::string& request)>;

    explicit MemoryAgent(Respond respond) : respond_(std::move(respond)) {}
    ~MemoryAgent() { join(); }

    reporter::DialFunc dialer() {
        return [this](const std::string& name,
                      const base::Duration* timeout) -> base::Result<std::shared_ptr<base::Conn>> {
            auto [client, server] = testing_support::memoryPipe();
            std::lock_guard lock(mutex_);
            dials_.push_back({name, timeout ? *timeout : base::Duration(-1)});
            clients_.push_back(client);
            const size_t index = requests_.size();
            requests_.emplace_back();
            threads_.emplace_back([this, server = server, index] {
                std::string request = readRequest(*server);
                {
                    std::lock_guard lock(mutex_);
                    requests_[index] = request;
                }
                respond_(*server, request);
                server->Close();
            });
            return std::shared_ptr<base::Conn>(client);
        };
    }
    void join() {
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::pair<std::string, base::Duration>> dials() {
        std::lock_guard lock(mutex_);
        return dials_;
    }
    bool allClientsClosed() {
        std::lock_guard lock(mutex_);
        for (auto& c : clients_) {
            if (!c->closed()) return false;
        }
        return true;
    }

  private:
    Respond respond_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, base::Duration>> dials_;
    std::vector<std::shared_ptr<MemoryConn>> clients_;
    std::vector<std::string> requests_;
    std::vector<std::thread> threads_;
};

MemoryAgent::Respond answer(std::string bytes) {
    return [bytes](base::Conn& conn, const std::string&) { base::writeAll(conn, bytes); };
}

MalwareDetectionMessage message(std::string text) {
    // 2026-12-14T18:55:15.1234567+01:00
    return {"localhost", "Source", std::move(text), base::Timestamp{1797270915, 123456700, 3600}};
}

reporter::Config defaultConfig() {
    return {"/malware/data", "/malwareDetection", "\\\\.\\pipe\\MalwareToCore",
            base::Duration(1min)};
}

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
    for (const auto& m : messages) events.trySend(m);
    events.close();
    return events;
}

class ReporterTest : public ::testing::Test {
  protected:
    base::Context ctx_ = entity::ContextWithTransactionID(base::Context::background());
    std::string transaction_ = entity::GetTransactionContextValue(ctx_);
    std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
};

TEST_F(ReporterTest, DeliversEveryEventInOrderEachOnItsOwnConnection) {
    MemoryAgent agent(answer(kOK));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    r.Run(ctx_, closedChannelWith({message("line one"), message("<b> & \"x\"")}));
    agent.join();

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
    for (const auto& [name, timeout] : agent.dials()) {
        EXPECT_EQ(name, "\\\\.\\pipe\\MalwareToCore");
        EXPECT_EQ(timeout, base::Duration(1min));
    }
    EXPECT_TRUE(agent.allClientsClosed());
    ASSERT_EQ(log_->records().size(), 1u);
    EXPECT_EQ(log_->records()[0].level, "INFO");
    EXPECT_EQ(log_->records()[0].message, kClosedRecord);
    EXPECT_EQ(log_->records()[0].transaction, transaction_);
}

TEST_F(ReporterTest, EmptyBrokerPathAndMissingTransactionAreSentEmpty) {
    MemoryAgent agent(answer(kOK));
    reporter::Config conf = defaultConfig();
    conf.BrokerDataPath = "";
    conf.AgentDataPath = "/custom/events";
    reporter::MalwareReporter r(log_, conf, agent.dialer());
    const base::Context plain = base::Context::background();
    r.Run(plain, closedChannelWith({message("m")}));
    agent.join();

    ASSERT_EQ(agent.requests().size(), 1u);
    EXPECT_EQ(agent.requests()[0],
              expectedRequest("/custom/events", "", "", model::marshalJSON(message("m")).value()));
    EXPECT_EQ(log_->records().size(), 1u);
}

struct ExchangeCase {
    const char* name;
    std::string response;   // what the agent answers before it closes
    std::string wantError;  // error text of the record; empty: delivered
    bool prefixOnly = false;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReporterExchange : public ReporterTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ReporterExchange, OneErrorRecordPerFailedEventAndTheNextEventStillGoes) {
    const ExchangeCase& c = GetParam();
    int calls = 0;
    // The first event gets the case's answer, the second a plain 200.
    MemoryAgent agent([&](base::Conn& conn, const std::string&) {
        base::writeAll(conn, ++calls == 1 ? c.response : std::string(kOK));
    });
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    // Each event is finished, delivered or failed, before the next is taken.
    std::vector<size_t> finishedAfter;
    r.OnFinished([&] { finishedAfter.push_back(agent.requests().size()); });
    r.Run(ctx_, closedChannelWith({message("first"), message("second")}));
    agent.join();

    EXPECT_EQ(finishedAfter, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(agent.requests().size(), 2u);
    EXPECT_TRUE(agent.allClientsClosed());
    const auto records = log_->records();
    if (c.wantError.empty()) {
        ASSERT_EQ(records.size(), 1u);
    } else {
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, "ERROR");
        EXPECT_EQ(records[0].message, kFailedRecord);
        EXPECT_EQ(records[0].transaction, transaction_);
        if (c.prefixOnly) {
            EXPECT_EQ(records[0].errorText.rfind(c.wantError, 0), 0u) << records[0].errorText;
            EXPECT_GT(records[0].errorText.size(), c.wantError.size());
        } else {
            EXPECT_EQ(records[0].errorText, c.wantError);
        }
    }
    EXPECT_EQ(records.back().message, kClosedRecord);
}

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
        [&](const std::string&,
            const base::Duration*) -> base::Result<std::shared_ptr<base::Conn>> {
            ++dials;
            return cause;
        });
    r.Run(ctx_, closedChannelWith({message("a"), message("b")}));

    EXPECT_EQ(dials, 2);
    const auto records = log_->records();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].level, "ERROR");
        EXPECT_EQ(records[i].errorText,
                  "send event: dial client pipe: The system cannot find the file specified.");
        EXPECT_EQ(records[i].message, kFailedRecord);
    }
    base::Error err = r.proccess(ctx_, message("c"));
    EXPECT_TRUE(err.is(cause)) << "the dial error stays in the chain";
}

TEST_F(ReporterTest, WriteFailureIsASendRequestError) {
    std::shared_ptr<MemoryConn> client;
    reporter::MalwareReporter r(
        log_, defaultConfig(),
        [&](const std::string&,
            const base::Duration*) -> base::Result<std::shared_ptr<base::Conn>> {
            auto [c, server] = testing_support::memoryPipe();
            server->Close();  // the agent went away at once
            client = c;
            return std::shared_ptr<base::Conn>(c);
        });
    base::Error err = r.proccess(ctx_, message("a"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "send event: send request: The pipe is being closed.");
    EXPECT_TRUE(client->closed());
}

TEST_F(ReporterTest, EncodingFailureClosesTheDialledConnection) {
    MemoryAgent agent(answer(kOK));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    MalwareDetectionMessage bad = message("x");
    bad.CreatedAt.unixSeconds = 253402300800;  // year 10000
    base::Error err = r.proccess(ctx_, bad);
    agent.join();

    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "send event: marshal data: createdAt: year outside of range [0,9999]");
    ASSERT_EQ(agent.requests().size(), 1u);
    EXPECT_EQ(agent.requests()[0], "") << "nothing is written";
    EXPECT_TRUE(agent.allClientsClosed());
}

TEST_F(ReporterTest, DoneWhileMessagesAreQueuedDeliversNone) {
    MemoryAgent agent(answer(kOK));
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    auto [ctx, cancel] = base::withCancel(ctx_);
    EventsChannel events(model::kEventsChannelCapacity);
    for (int i = 0; i < 3; ++i) events.trySend(message("queued"));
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
    MemoryAgent agent([&](base::Conn& conn, const std::string&) {
        base::writeAll(conn, std::string(kOK));
        answered.close();
    });
    reporter::MalwareReporter r(log_, defaultConfig(), agent.dialer());
    auto [ctx, cancel] = base::withCancel(ctx_);
    EventsChannel events(model::kEventsChannelCapacity);
    std::thread t([&, ctx = ctx] { r.Run(ctx, events); });
    events.trySend(message("live"));
    answered.wait();
    cancel();
    t.join();
    agent.join();

    EXPECT_EQ(agent.requests().size(), 1u);
    ASSERT_EQ(log_->records().size(), 1u) << "the delivery in progress succeeded";
    EXPECT_EQ(log_->records()[0].message, kDoneRecord);
}

}  // namespace
