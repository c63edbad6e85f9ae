/*
 * Calls the shutdown handler as a plain function, without a server, and checks the answer, the log
 * record and the cancelling that follow. The handler is built from a context, a cancel function
 * and a log; the identifier it reports comes from that context and not from the request.
 */
#include "src/handlers/shutdown.hpp"

#include <gtest/gtest.h>

#include "src/entity/context.hpp"
#include "tests/support/recording_log.hpp"

namespace handlers {
namespace {

TEST(Shutdown, AnswersLogsWithTheProcessIdentifierAndCancels) {
    base::Context root = entity::ContextWithTransactionID(base::Context::background());
    std::string transaction = entity::GetTransactionContextValue(root);
    ASSERT_EQ(transaction.size(), 36u);
    auto [ctx, cancel] = base::withCancel(root);
    auto log = std::make_shared<testsupport::RecordingLog>();
    int cancels = 0;
    // The wrapper counts calls, because a closed done signal looks the same after one cancel as
    // after two.
    auto handler = NewShutdown(
        ctx,
        [&, cancel = cancel] {
            ++cancels;
            cancel();
        },
        log);

    protocol::Request request;
    request.Path = "/malware/shutdown";
    // A decoy: the response must carry the context's identifier under this same header name.
    request.Headers.set("X-Request-Id", "from-the-agent");
    EXPECT_FALSE(ctx.done().isClosed());
    auto result = handler(request);

    ASSERT_TRUE(result.ok());
    const protocol::Response& response = *result.value();
    EXPECT_EQ(response.Status, 200);
    // The identifier travels in the header alone; this field stays empty.
    EXPECT_EQ(response.TransactionID, "");
    EXPECT_EQ(response.Headers, (protocol::Headers{{"Content-Type", {"text/json"}},
                                                   {"X-Request-Id", {transaction}}}));
    EXPECT_EQ(protocol::readAll(*response.Body).value(), "STOP NOW");
    EXPECT_TRUE(ctx.done().isClosed());
    EXPECT_EQ(cancels, 1);

    auto records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(records[0].transaction, transaction);
    EXPECT_EQ(records[0].message, "Received shutdown call, shutting down the plugin");

    // A second call answers the same way; cancelling again is harmless.
    auto again = handler(request);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value()->Status, 200);
    // The handler keeps no memory of an earlier call, so the cancel function runs again and has to
    // tolerate that.
    EXPECT_EQ(cancels, 2);
}

TEST(Shutdown, ContextWithoutIdentifierLogsAnEmptyOne) {
    auto [ctx, cancel] = base::withCancel(base::Context::background());
    auto log = std::make_shared<testsupport::RecordingLog>();
    auto handler = NewShutdown(ctx, cancel, log);
    protocol::Request request;
    auto result = handler(request);
    ASSERT_TRUE(result.ok());
    // Without an identifier the header is left out altogether, not sent with an empty value.
    EXPECT_FALSE(result.value()->Headers.contains("X-Request-Id"));
    EXPECT_EQ(log->records().at(0).transaction, "");
}

}  // namespace
}  // namespace handlers
