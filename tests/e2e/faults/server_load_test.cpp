// The request server alone, on a real pipe, under a storm of clients; a short request-head
// bound lets many silent clients pass in little time.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "common/namedpipes/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "src/entity/context.hpp"
#include "src/handlers/shutdown.hpp"
#include "src/server/server.hpp"
#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/recording_log.hpp"

namespace faults {
namespace {

struct Served {
    std::shared_ptr<testsupport::RecordingLog> log = std::make_shared<testsupport::RecordingLog>();
    base::Context ctx;
    base::CancelFunc cancel;
    std::shared_ptr<server::Server> server;
    std::thread serving;
    std::string pipe = testsupport::uniquePipeName("server");

    explicit Served(base::Duration headTimeout) {
        std::tie(ctx, cancel) =
            base::withCancel(entity::ContextWithTransactionID(base::Context::background()));
        auto listener = namedpipes::GetPipeServer()->CreatePipe(pipe, nullptr);
        if (!listener) std::abort();
        server = std::make_shared<server::Server>(
            log,
            std::vector<std::shared_ptr<protocol::Route>>{std::make_shared<protocol::Route>(
                protocol::Route{"/malware/shutdown", handlers::NewShutdown(ctx, cancel, log)})});
        server->setRequestHeadTimeout(headTimeout);
        serving = std::thread([this, l = *listener] { server->Serve(ctx, l); });
    }
    ~Served() {
        cancel();
        waitStopped();
    }
    void waitStopped() {
        if (serving.joinable()) serving.join();
        server->acceptLoopDone().wait();
    }
    size_t records(const std::string& message) const {
        size_t n = 0;
        for (const auto& r : log->records()) n += r.message == message;
        return n;
    }
};

TEST(ServerLoad, AThousandClientsOfEveryKindThenShutdown) {
    // Long enough for a client that writes as soon as it is connected, on a loaded machine.
    Served s(base::Duration(3 * base::Duration::Second));
    std::vector<ClientKind> kinds;
    for (int i = 0; i < 1000; ++i) {
        kinds.push_back(i % 500 == 7 ? ClientKind::Silent
                                     : static_cast<ClientKind>(i % 3));  // NotFound, Garbage, Half
    }
    const auto answers = storm(s.pipe, kinds);

    std::map<ClientKind, size_t> count;
    for (size_t i = 0; i < kinds.size(); ++i) {
        ++count[kinds[i]];
        const std::string expected = kinds[i] == ClientKind::NotFound ? kNotFoundAnswer : "";
        EXPECT_EQ(answers[i], expected) << "client " << i;
    }
    EXPECT_EQ(askGuarded(s.pipe, kShutdownRequest), kShutdownAnswer);
    s.waitStopped();

    // Every bad client cost one record and nothing else; the server is still whole.
    EXPECT_EQ(s.records("Failed to handle request"),
              count[ClientKind::Garbage] + count[ClientKind::Half] + count[ClientKind::Silent]);
    EXPECT_EQ(s.records("Failed to close connection"), 0u);
    EXPECT_EQ(s.records("Received shutdown call, shutting down the plugin"), 1u);
}

TEST(ServerLoad, ManySilentClientsAreCutOffOneAfterTheOther) {
    Served s(base::Duration(20 * base::Duration::Millisecond));
    const auto answers = storm(s.pipe, std::vector<ClientKind>(200, ClientKind::Silent));
    for (const auto& a : answers) EXPECT_EQ(a, "");
    EXPECT_EQ(s.records("Failed to handle request"), 200u);
    for (const auto& r : s.log->records()) {
        if (r.message == "Failed to handle request") {
            EXPECT_EQ(r.errorText.rfind("receive request: ", 0), 0u) << r.errorText;
        }
    }
    // A bound this short may cut off the shutdown request too on a busy machine: the server
    // must serve the next attempt.
    std::string answer;
    for (int attempt = 0; attempt < 100 && answer != kShutdownAnswer; ++attempt) {
        answer = askGuarded(s.pipe, kShutdownRequest);
    }
    EXPECT_EQ(answer, kShutdownAnswer);
}

// The real server pipe, whose first accepts fail as the pipe reports a process out of
// descriptors (the emulation's own tests make that failure with real descriptors).
class ShortOfDescriptors : public base::Listener {
  public:
    ShortOfDescriptors(std::shared_ptr<base::Listener> pipe, int failures)
        : pipe_(std::move(pipe)), failures_(failures) {}
    base::AcceptResult Accept() override {
        if (failures_.fetch_sub(1) > 0) return namedpipes::systemError(ERROR_TOO_MANY_OPEN_FILES);
        return pipe_->Accept();
    }
    base::Error Close() override { return pipe_->Close(); }
    std::shared_ptr<const base::Addr> Addr() const override { return pipe_->Addr(); }

  private:
    std::shared_ptr<base::Listener> pipe_;
    std::atomic<int> failures_;
};

TEST(ServerLoad, AcceptsShortOfDescriptorsAreRecordedOnceAndTriedAgain) {
    auto log = std::make_shared<testsupport::RecordingLog>();
    auto [ctx, cancel] =
        base::withCancel(entity::ContextWithTransactionID(base::Context::background()));
    const std::string pipe = testsupport::uniquePipeName("short");
    auto created = namedpipes::GetPipeServer()->CreatePipe(pipe, nullptr);
    ASSERT_TRUE(created.ok());
    auto listener = std::make_shared<ShortOfDescriptors>(*created, 5);
    auto server = std::make_shared<server::Server>(
        log, std::vector<std::shared_ptr<protocol::Route>>{std::make_shared<protocol::Route>(
                 protocol::Route{"/malware/shutdown", handlers::NewShutdown(ctx, cancel, log)})});
    std::thread serving([&] { server->Serve(ctx, listener); });

    EXPECT_EQ(askGuarded(pipe, kShutdownRequest), kShutdownAnswer);
    serving.join();
    server->acceptLoopDone().wait();
    size_t retrying = 0;
    for (const auto& r : log->records()) {
        if (r.message != "Unable accept connection, trying again") continue;
        ++retrying;
        EXPECT_EQ(r.errorText, "The system cannot open the file.");
    }
    EXPECT_EQ(retrying, 1u) << "one record for the whole shortage";
}

}  // namespace
}  // namespace faults
