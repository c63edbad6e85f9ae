// The request server on real named pipes, as the agent reaches it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <thread>
#include <tuple>

#include "common/namedpipes/pipe.hpp"
#include "src/entity/context.hpp"
#include "src/handlers/shutdown.hpp"
#include "src/server/server.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/recording_log.hpp"

namespace server {
namespace {

// Collects bytes until Read reports an error, and the normal end of the stream is one of those.
// The caller therefore cannot tell a clean close from a failure. Bytes that arrive together with
// the error are kept, because they are appended before it is looked at.
std::string readToEnd(base::Conn& conn) {
    std::string out;
    char buf[4096];
    for (;;) {
        base::IoResult r = conn.Read(buf);
        out.append(buf, r.count);
        if (r.err) return out;
    }
}

class ServerPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::Context root = entity::ContextWithTransactionID(base::Context::background());
        std::tie(ctx_, cancel_) = base::withCancel(root);
        auto listener = namedpipes::GetPipeServer()->CreatePipe(name_, nullptr);
        ASSERT_TRUE(listener.ok()) << listener.error().message();
        listener_ = listener.value();
    }
    void TearDown() override {
        // The cancel ends Serve, so the join can return. The accept loop may outlast Serve and
        // still use the listener and the log, so it gets its own wait. TearDown also runs when
        // SetUp fails, and server_ is null then.
        cancel_();
        if (serving_.joinable()) serving_.join();
        if (server_) server_->acceptLoopDone().wait();
    }
    void start(base::Duration headTimeout = Server::kDefaultRequestHeadTimeout) {
        std::vector<std::shared_ptr<protocol::Route>> routes = {std::make_shared<protocol::Route>(
            protocol::Route{"/malware/shutdown", handlers::NewShutdown(ctx_, cancel_, log_)})};
        server_ = std::make_unique<Server>(log_, routes);
        // Set before the thread starts, so Serve never runs with a bound that is still changing.
        server_->setRequestHeadTimeout(headTimeout);
        serving_ = std::thread([this] { server_->Serve(ctx_, listener_); });
    }
    // Returns null after recording the failure, so callers have to check the result before using
    // it.
    std::shared_ptr<base::Conn> dial() {
        auto conn = namedpipes::GetPipeClient()->DialPipe(
            name_, base::Duration(10 * base::Duration::Second));
        EXPECT_TRUE(conn.ok()) << conn.error().message();
        return conn.ok() ? conn.value() : nullptr;
    }
    std::string exchange(const std::string& request) {
        auto conn = dial();
        // No answer looks like this text, so a failed dial also fails the caller's comparison
        // instead of dereferencing null.
        if (!conn) return "<no connection>";
        base::writeAll(*conn, std::span<const char>(request.data(), request.size()));
        std::string answer = readToEnd(*conn);
        std::ignore = conn->Close();
        return answer;
    }

    std::string name_ = testsupport::uniquePipeName("server");
    std::shared_ptr<testsupport::RecordingLog> log_ = std::make_shared<testsupport::RecordingLog>();
    std::shared_ptr<base::Listener> listener_;
    base::Context ctx_;
    // Also handed to the shutdown route, so a request can stop the server just as TearDown does.
    // After such a request TearDown calls it a second time.
    base::CancelFunc cancel_;
    std::unique_ptr<Server> server_;
    std::thread serving_;
};

// There is no Content-Length: the close marks the end of the body, which is why exchange reads to
// the end of the stream.
constexpr const char* kNotFound =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\nX-Request-Id: \r\n\r\n"
    "ErrInvalidPluginPath";

TEST_F(ServerPipeTest, BadClientsThenShutdown) {
    // Long enough that a good client, which writes as soon as it is connected, is never cut
    // off on a busy machine; short enough for the silent one not to hold the test up.
    start(base::Duration(2 * base::Duration::Second));

    EXPECT_EQ(exchange("POST /other HTTP/1.1\r\nHost: \r\n\r\n"), kNotFound);

    // A silent client is cut off at the bound; the next one is served.
    auto silent = dial();
    ASSERT_TRUE(silent);
    EXPECT_EQ(readToEnd(*silent), "");
    std::ignore = silent->Close();

    // Half a request line, then gone.
    auto half = dial();
    ASSERT_TRUE(half);
    std::string part = "POST /malware/shu";
    base::writeAll(*half, std::span<const char>(part.data(), part.size()));
    std::ignore = half->Close();

    // Paths are matched with regard to case, so this one misses the route. In the next request %2F
    // is decoded to a slash and the query is left out of the match, so that one reaches it.
    EXPECT_EQ(exchange("GET /Malware/shutdown HTTP/1.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(exchange("GET /malware%2Fshutdown?now=1 HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
              "X-Request-Id: \r\n\r\nSTOP NOW");
    // Nothing in the test has cancelled the context; the join returns because the shutdown request
    // did.
    serving_.join();
    server_->acceptLoopDone().wait();

    int handleFailures = 0;
    for (const auto& r : log_->records()) {
        if (r.message == "Failed to handle request") {
            ++handleFailures;
            EXPECT_EQ(r.errorText.rfind("receive request: ", 0), 0u) << r.errorText;
        }
    }
    // The silent client and the half request line. The two 404 answers count as handled requests.
    EXPECT_EQ(handleFailures, 2);
}

TEST_F(ServerPipeTest, AnAcceptLoopOutOfMemoryEndsServeWithItsFailure) {
    const protocol::HandleRoute outOfMemory =
        [](protocol::Request&) -> base::Result<std::shared_ptr<protocol::Response>> {
        throw std::bad_alloc();
    };
    // Built here and not with start(), because an exception that left that thread's function would
    // end the whole process. The thread below catches it and hands it over through `failure`,
    // which is read only after the join.
    server_ = std::make_unique<Server>(
        log_, std::vector<std::shared_ptr<protocol::Route>>{std::make_shared<protocol::Route>(
                  protocol::Route{"/malware/data", outOfMemory})});
    std::exception_ptr failure;
    serving_ = std::thread([this, &failure] {
        try {
            server_->Serve(ctx_, listener_);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The client gets no answer, only the end of the stream; the server is gone.
    auto conn = dial();
    ASSERT_TRUE(conn);
    (void)conn->SetReadDeadline(base::Clock::now() + std::chrono::seconds(60));
    const std::string request = "POST /malware/data HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    base::writeAll(*conn, std::span<const char>(request.data(), request.size()));
    char buf[64];
    const base::IoResult r = conn->Read(buf);
    EXPECT_EQ(r.count, 0u);
    // The kind of error matters: running into the read deadline would also give no bytes, but it
    // would not be the end of the stream.
    EXPECT_TRUE(r.err.is(base::endOfStream())) << r.err.message();
    std::ignore = conn->Close();
    serving_.join();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), std::bad_alloc);
    // The loop has to report its end even when an exception ended it; otherwise the wait in
    // TearDown would never return.
    EXPECT_TRUE(server_->acceptLoopDone().waitFor(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace server
