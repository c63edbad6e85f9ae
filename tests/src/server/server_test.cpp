/*
 * Runs the request server on in-memory connections and checks its routing, its exact answers, its
 * log records and the way it stops. The main fixture runs Serve on a second thread; a test dials
 * the listener, a route's handler runs, and the test reads the answer until the connection closes.
 * One context is shared by the server and the shutdown route, so a request can stop the server
 * just as a test's cancel can. Serve and the accept loop end separately, so a full stop means
 * joining the thread and also waiting for acceptLoopDone. Some tests leave the listener out and
 * call handleRequest or process directly.
 */
#include "src/server/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "common/plugin/protocol/model.hpp"
#include "src/entity/context.hpp"
#include "src/handlers/shutdown.hpp"
#include "src/server/errors.hpp"
#include "tests/support/latch.hpp"
#include "tests/support/mem_conn.hpp"
#include "tests/support/recording_log.hpp"

namespace server {
namespace {

using testsupport::MemConn;
using testsupport::MemListener;
using testsupport::Record;
using testsupport::RecordingLog;

// Compared as a whole, so the header order counts too. No length is sent; the body ends where the
// connection closes. The HEAD test cuts this text after the blank line to get its own expectation.
constexpr const char* kShutdownAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Connection: close\r\n"
    "Content-Type: text/json\r\n"
    "X-Request-Id: \r\n"
    "\r\n"
    "STOP NOW";
constexpr const char* kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain\r\n"
    "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
    "X-Request-Id: \r\n"
    "\r\n"
    "ErrInvalidPluginPath";

// A running server with a shutdown route, a counting route, one that counts once the test lets
// it, and a failing route.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::Context root = entity::ContextWithTransactionID(base::Context::background());
        transaction_ = entity::GetTransactionContextValue(root);
        // Has to come before the routes are built, since the shutdown route is given both the
        // context and its cancel function.
        std::tie(ctx_, cancel_) = base::withCancel(root);
        routes_ = {
            std::make_shared<protocol::Route>(
                protocol::Route{"/malware/shutdown", handlers::NewShutdown(ctx_, cancel_, log_)}),
            std::make_shared<protocol::Route>(protocol::Route{
                "/count",
                [this](protocol::Request& r) -> base::Result<std::shared_ptr<protocol::Response>> {
                    ++counted_;
                    // The path is sent back as the body, so an answer also shows which path the
                    // handler saw.
                    return protocol::CreateSuccessResponse(r.Path, "", "", 200, "");
                }}),
            std::make_shared<protocol::Route>(protocol::Route{
                "/count-when-let",
                [this](protocol::Request& r) -> base::Result<std::shared_ptr<protocol::Response>> {
                    // A handshake with the test: entered_ says that the request has been read and
                    // its handler is running, and let_ holds the handler until the test releases
                    // it. A test that uses this route has to count let_ down, or the accept loop
                    // never ends and TearDown waits for good.
                    entered_.count_down();
                    let_.wait();
                    ++counted_;
                    return protocol::CreateSuccessResponse(r.Path, "", "", 200, "");
                }}),
            std::make_shared<protocol::Route>(protocol::Route{
                "/fail",
                [](protocol::Request&) -> base::Result<std::shared_ptr<protocol::Response>> {
                    // This text comes back to the client as the error code header and as the body
                    // of a 500.
                    return base::newError("handler broke");
                }}),
        };
    }
    void TearDown() override {
        // Comes first because Serve returns only once the context is cancelled. Tests that have
        // already joined the thread leave it not joinable, hence the check.
        cancel_();
        if (serving_.joinable()) serving_.join();
        // The accept thread is gone before the test's objects are.
        if (server_) server_->acceptLoopDone().wait();
    }

    void start(base::Duration headTimeout = Server::kDefaultRequestHeadTimeout) {
        server_ = std::make_unique<Server>(log_, routes_);
        server_->setRequestHeadTimeout(headTimeout);
        serving_ = std::thread([this] {
            server_->Serve(ctx_, listener_);
            // Set after Serve has returned, so a test can check that Serve is still running
            // without blocking on a join.
            served_ = true;
        });
    }

    // One exchange: sends `request`, then reads until the server closes.
    std::string exchange(std::string_view request) {
        auto client = listener_->dial(request);
        // Marks the end of the client's bytes, so a server that waits for more sees the end of the
        // stream at once instead of running into the request-head bound.
        client->closeWrite();
        return client->readAll();
    }

    // Filters a snapshot of the log, which leaves out the INFO records of an ordinary stop.
    // Records written later do not appear in the returned list.
    std::vector<Record> errors() const {
        std::vector<Record> out;
        for (const Record& r : log_->records()) {
            if (r.level == "ERROR") out.push_back(r);
        }
        return out;
    }

    std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
    std::shared_ptr<MemListener> listener_ = std::make_shared<MemListener>();
    base::Context ctx_;
    base::CancelFunc cancel_;
    std::string transaction_;
    std::vector<std::shared_ptr<protocol::Route>> routes_;
    std::unique_ptr<Server> server_;
    std::thread serving_;
    // Atomic because handlers count on the server's side while the test thread reads.
    std::atomic<int> counted_{0};
    testsupport::Latch entered_{1};
    testsupport::Latch let_{1};
    std::atomic<bool> served_{false};
};

TEST_F(ServerTest, ShutdownRequestIsAnsweredAndStopsTheServer) {
    start();
    EXPECT_EQ(exchange("POST /malware/shutdown HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
              kShutdownAnswer);
    serving_.join();
    // The accept loop writes a record of its own when the listener closes, so the log is complete
    // only after this wait and not yet after the join.
    server_->acceptLoopDone().wait();

    auto records = log_->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(records[0].message, "Received shutdown call, shutting down the plugin");
    // The closed listener fails the pending Accept; both records may come in either order.
    Record info = records[1].level == "INFO" ? records[1] : records[2];
    Record error = records[1].level == "INFO" ? records[2] : records[1];
    EXPECT_EQ(info.message, "Plugin server: received done signal, terminating controller");
    EXPECT_EQ(error.message, "Unable accept connection");
    EXPECT_EQ(error.errorText, "use of closed network connection");
    // The request brought no id, so the answer's X-Request-Id is empty, while the records carry
    // the id of the server's own context.
    for (const Record& r : records) EXPECT_EQ(r.transaction, transaction_) << r.message;
    EXPECT_EQ(transaction_.size(), 36u);
}

TEST_F(ServerTest, NotFoundAndHandlerFailureAnswers) {
    start();
    EXPECT_EQ(exchange("POST /other HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
    EXPECT_EQ(exchange("POST /fail HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 500 Internal Server Error\r\n"
              "Connection: close\r\n"
              "Content-Type: text/plain\r\n"
              "Velmora-Plugin-Error-Code: handler broke\r\n"
              "X-Request-Id: \r\n"
              "\r\n"
              "handler broke");
    // A 404 and a failing handler are both complete exchanges: the client is told, nothing is
    // logged as an error, and the server keeps running.
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(ctx_.done().isClosed());
}

TEST_F(ServerTest, WhichTargetsReachTheRoute) {
    start();
    // %6F is the letter o, so /c%6Funt is decoded to /count before matching. The query and the
    // method play no part in the match, while a trailing slash or another case makes a different
    // path.
    const std::pair<std::string, bool> cases[] = {
        {"POST /count?x=1 HTTP/1.1", true}, {"POST /c%6Funt HTTP/1.1", true},
        {"GET /count HTTP/1.1", true},      {"POST /count/ HTTP/1.1", false},
        {"POST /Count HTTP/1.1", false},
    };
    for (const auto& [line, reaches] : cases) {
        int before = counted_;
        std::string answer = exchange(line + "\r\n\r\n");
        // Compares with the count from before this request, as the cases share one server. The
        // exchange has read to the close by now, so the handler has finished.
        EXPECT_EQ(counted_ - before, reaches ? 1 : 0) << line;
        EXPECT_EQ(answer.rfind(reaches ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n", 0),
                  0u)
            << line << ": " << answer;
    }
}

TEST_F(ServerTest, ShutdownPathVariantsAllStopThePlugin) {
    for (const char* line :
         {"POST /malware/shutdown?x=1 HTTP/1.1", "POST /malware%2Fshutdown HTTP/1.1",
          "GET /malware/shutdown HTTP/1.1"}) {
        // A new context and server for each line, because each request stops the one it reaches.
        // The fixture's own server is not started here.
        auto [ctx, cancel] = base::withCancel(base::Context::background());
        auto handler = handlers::NewShutdown(ctx, cancel, log_);
        Server s(
            log_,
            {std::make_shared<protocol::Route>(protocol::Route{"/malware/shutdown", handler})});
        auto [client, conn] = testsupport::memPipe();
        client->writeText(std::string(line) + "\r\n\r\n");
        client->closeWrite();
        // The connection serves as both the reading and the writing side. False means that no
        // error came back.
        EXPECT_FALSE(s.handleRequest(*conn, *conn)) << line;
        // handleRequest is called without the accept loop, so the test has to close the server end
        // itself; readAll reads until that close.
        std::ignore = conn->Close();
        EXPECT_EQ(client->readAll(), kShutdownAnswer) << line;
        EXPECT_TRUE(ctx.done().isClosed()) << line;
    }
}

// The answer to HEAD is the answer to GET without its body, on every route; the route still
// runs (the shutdown route still stops the plugin).
TEST_F(ServerTest, HeadIsAnsweredWithoutABody) {
    start();
    const std::string notFound = kNotFoundAnswer;
    // The search gives the start of the blank line, and adding 4 keeps its "\r\n\r\n", so the
    // expected text is the complete head and nothing more.
    EXPECT_EQ(exchange("HEAD /other HTTP/1.1\r\n\r\n"),
              notFound.substr(0, notFound.find("\r\n\r\n") + 4));
    const int before = counted_;
    const std::string counted = exchange("HEAD /count HTTP/1.1\r\n\r\n");
    EXPECT_EQ(counted_, before + 1);
    EXPECT_EQ(counted.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << counted;
    // The first blank line is also the last four bytes, so no body follows it.
    EXPECT_EQ(counted.find("\r\n\r\n"), counted.size() - 4) << counted;
    // A method that only looks like HEAD is answered with the body.
    EXPECT_EQ(exchange("head /other HTTP/1.1\r\n\r\n"), kNotFoundAnswer);

    // A server of its own, so that this stop does not touch the fixture's context and its running
    // server.
    auto [ctx, cancel] = base::withCancel(base::Context::background());
    Server s(log_, {std::make_shared<protocol::Route>(protocol::Route{
                       "/malware/shutdown", handlers::NewShutdown(ctx, cancel, log_)})});
    auto [client, conn] = testsupport::memPipe();
    client->writeText("HEAD /malware/shutdown HTTP/1.1\r\n\r\n");
    client->closeWrite();
    EXPECT_FALSE(s.handleRequest(*conn, *conn));
    std::ignore = conn->Close();
    const std::string shutdown = kShutdownAnswer;
    EXPECT_EQ(client->readAll(), shutdown.substr(0, shutdown.find("\r\n\r\n") + 4));
    EXPECT_TRUE(ctx.done().isClosed());
}

TEST_F(ServerTest, TwoRequestsOnOneConnectionGetOneAnswer) {
    start();
    std::string answer = exchange(
        "POST /count HTTP/1.1\r\n\r\n"
        "POST /count HTTP/1.1\r\n\r\n");
    // Both requests are in the connection before the first is answered. The second is dropped
    // without running its handler, because a connection carries one exchange and is then closed.
    EXPECT_EQ(counted_, 1);
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
              "X-Request-Id: \r\n\r\n/count");
}

struct BadClient {
    const char* name;
    std::string sent;
    // False leaves the client connected and silent, so only the server's bound can end the
    // exchange.
    bool leave;               // close the sending side after the bytes
    const char* errorPrefix;  // nullptr: no record
};

class BadClientTest : public ServerTest {
  protected:
    // Each client is closed without an answer, with the record expected, and the next
    // client is served normally.
    void check(const BadClient& c) {
        // The cases in a list share one server and one log, so only the growth in errors belongs
        // to this client.
        size_t errorsBefore = errors().size();
        auto client = listener_->dial(c.sent);
        if (c.leave) client->closeWrite();
        EXPECT_EQ(client->readAll(), "") << c.name;
        EXPECT_EQ(exchange("POST /other HTTP/1.1\r\n\r\n"), kNotFoundAnswer) << c.name;
        auto errs = errors();
        // With a null errorPrefix the number must not change at all. A failed ASSERT ends this
        // check, and the caller's loop goes on with the next client.
        ASSERT_EQ(errs.size(), errorsBefore + (c.errorPrefix ? 1 : 0)) << c.name;
        if (c.errorPrefix) {
            EXPECT_EQ(errs.back().message, "Failed to handle request") << c.name;
            EXPECT_EQ(errs.back().errorText.rfind(c.errorPrefix, 0), 0u)
                << c.name << ": " << errs.back().errorText;
            EXPECT_EQ(errs.back().transaction, transaction_);
        }
    }
};

TEST_F(BadClientTest, BrokenRequests) {
    start();
    // A client that leaves without sending a byte is no error, but one that leaves inside the
    // request line is. In the last case the closing quote right after `GET /` shows that the
    // quoted text stops at the end of the line, so the bytes after the line break are not part of
    // the quote.
    const BadClient cases[] = {
        {"half a request line", "POST /malware/shu", true, "receive request: unexpected EOF"},
        {"nothing at all", "", true, nullptr},
        {"2 MiB of headers",
         "POST /count HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", true,
         "receive request: message head too large"},
        {"garbage with a forged log line", "GET /\r\nERROR forged\r\n\r\n", true,
         "receive request: malformed HTTP request: \"GET /\""},
    };
    for (const BadClient& c : cases) check(c);
    EXPECT_EQ(counted_, 0);
    // Covers the server ends of the good exchanges as well as those of the broken ones.
    for (const auto& conn : listener_->serverEnds()) EXPECT_TRUE(conn->closed());
}

TEST_F(BadClientTest, ClientsSilentPastTheBound) {
    // Short enough not to hold the test up; every good client's bytes are there before the
    // server sees its connection, so the bound never cuts them off.
    start(base::Duration(std::chrono::milliseconds(100)));
    // Neither client closes its side. Sending nothing is an error here, unlike the client above
    // that sends nothing and leaves: staying silent past the bound is logged, a plain departure is
    // not.
    const BadClient cases[] = {
        {"silent", "", false, "receive request: i/o timeout"},
        {"stalls inside the head", "POST /count HTTP/1.1\r\nHost:", false,
         "receive request: i/o timeout"},
    };
    for (const BadClient& c : cases) check(c);
    EXPECT_EQ(counted_, 0);
}

TEST_F(ServerTest, AnswerToAClientThatLeftIsLogged) {
    start();
    auto client = listener_->dial("POST /count-when-let HTTP/1.1\r\n\r\n");
    // The answer is held until the client has gone.
    std::ignore = client->Close();
    let_.count_down();
    // No answer can be read from a closed client, so the record itself is what the test waits for.
    auto records = log_->waitFor(1);
    EXPECT_EQ(records[0].message, "Failed to handle request");
    EXPECT_EQ(records[0].errorText, "send response: broken pipe");
    // The handler ran to its end although its answer was lost; a failed send does not undo what a
    // route has done.
    EXPECT_EQ(counted_, 1);
}

TEST_F(ServerTest, FailedAcceptEndsServingButNotServe) {
    start();
    listener_->failNextAccept(base::newError("accept broke"));
    // An Accept error that is not temporary ends the loop for good, but Serve goes on waiting for
    // the stop. That is why served_ is still false below and turns true only after the cancel.
    server_->acceptLoopDone().wait();
    auto records = log_->waitFor(1);
    EXPECT_EQ(records[0].message, "Unable accept connection");
    EXPECT_EQ(records[0].errorText, "accept broke");

    // A new client waits for an Accept that never comes.
    auto client = listener_->dial();
    client->writeText("POST /count HTTP/1.1\r\n\r\n");
    // A negative check with no event to wait on: a request wrongly served is counted by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(counted_, 0);
    EXPECT_FALSE(served_);

    cancel_();
    serving_.join();
    EXPECT_TRUE(served_);
    EXPECT_EQ(log_->records().back().message,
              "Plugin server: received done signal, terminating controller");
}

// A client that came and went fails one Accept with a temporary error: the loop goes on
// without a record, since such a record would also read as "the server has stopped".
TEST_F(ServerTest, TemporaryAcceptFailureIsSilent) {
    start();
    // The loop has to go by temporary() and not by the text: the plain error in the test above
    // ends it, while this one does not.
    class CameAndWent : public base::ErrorValue {
      public:
        std::string message() const override { return "The pipe is being closed."; }
        bool temporary() const override { return true; }
    };
    listener_->failNextAccept(base::Error(std::make_shared<CameAndWent>()));
    // This client can be answered only if the loop called Accept again after the failure.
    EXPECT_EQ(exchange("POST /other HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
    EXPECT_TRUE(errors().empty()) << errors().front().errorText;
    EXPECT_FALSE(server_->acceptLoopDone().isClosed());
}

// The stop lets a connected client that has sent nothing go at once, with no record: the loop
// ends and its last connection is closed long before the request-head bound.
TEST_F(ServerTest, TheStopLetsAClientThatSentNothingGo) {
    start();
    auto silent = listener_->dial();
    cancel_();
    // start() was given no shorter bound, so a loop that waited for this client would hold the
    // test up for the whole default time.
    server_->acceptLoopDone().wait();
    EXPECT_EQ(silent->readAll(), "");
    // Only this message is ruled out, since closing the listener still leaves the error record of
    // the pending Accept.
    for (const Record& r : errors())
        EXPECT_NE(r.message, "Failed to handle request") << r.errorText;
}

// A request already read when the stop comes is answered before the loop ends.
TEST_F(ServerTest, TheStopAnswersARequestAlreadyRead) {
    start();
    auto held = listener_->dial("POST /count-when-let HTTP/1.1\r\n\r\n");
    held->closeWrite();
    // Without this wait the cancel could come before the request was read, and the client would
    // then be let go without an answer.
    entered_.wait();
    cancel_();
    // Serve returns while the handler is still held, so the end of Serve does not mean that the
    // last answer has been sent.
    serving_.join();
    EXPECT_FALSE(server_->acceptLoopDone().isClosed()) << "the loop ended before its answer";
    let_.count_down();
    server_->acceptLoopDone().wait();
    EXPECT_EQ(held->readAll().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(counted_, 1);
}

TEST(Process, Dispatch) {
    // A request with no Route set stands for a path that matched nothing.
    protocol::Request none;
    auto notFound = process(none);
    EXPECT_EQ(notFound->Status, 404);
    EXPECT_EQ(notFound->Headers.get("Velmora-Plugin-Error-Code"), "ErrInvalidPluginPath");

    // The handler reports success but hands back a null response, which has to become a 500 and
    // must not be passed on as null.
    protocol::Request empty;
    empty.Route = std::make_shared<protocol::Route>(protocol::Route{
        "/x", [](protocol::Request&) -> base::Result<std::shared_ptr<protocol::Response>> {
            return std::shared_ptr<protocol::Response>();
        }});
    EXPECT_EQ(process(empty)->Status, 500);

    auto mine = std::make_shared<protocol::Response>();
    protocol::Request ok;
    ok.Route = std::make_shared<protocol::Route>(protocol::Route{
        "/x", [mine](protocol::Request&) -> base::Result<std::shared_ptr<protocol::Response>> {
            return mine;
        }});
    // Compares pointers: the handler's response is handed on as the same object, not as a copy.
    EXPECT_EQ(process(ok), mine);

    EXPECT_EQ(ErrInvalidPluginPath().message(), "ErrInvalidPluginPath");
    // The general error still gives access to the ServerError inside it, and both give the same
    // text, which is also the value of the 404's error code header.
    EXPECT_EQ(ErrInvalidPluginPath().as<ServerError>()->Error(), "ErrInvalidPluginPath");
}

}  // namespace
}  // namespace server
