// The facade on a system that has "CancelIoEx": the completion-port back-end serves it.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/iocp/listener.hpp"
#include "common/namedpipes/iocp/pipe.hpp"
#include "common/namedpipes/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "common/runtime/base/format.hpp"
#include "platform/win32/text.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/pipe_io.hpp"
#include "tests/support/platform_skips.hpp"

namespace namedpipes {
namespace {

using namespace std::chrono_literals;
using testsupport::readExactly;
using testsupport::runAsync;
using testsupport::transfer;
using testsupport::uniquePipeName;
using testsupport::writeText;

// The factories return interfaces, so only a cast to the concrete type tells which back-end made
// the listener and the connections. The closing transfer shows that the two ends belong to the
// same pipe.
TEST(PipeFacade, SelectsTheCompletionPortBackEndForBothFactories) {
    auto client = GetPipeClient();
    auto server = GetPipeServer();
    const std::string name = uniquePipeName("facade");
    auto listener = server->CreatePipe(name, nullptr);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    EXPECT_NE(dynamic_cast<iocp::win32PipeListener*>(listener.value().get()), nullptr);

    // Accept blocks until a client connects, and a dial waits while no accept is pending, so one
    // of the two has to run on another thread.
    auto accepted = runAsync([&] { return listener.value()->Accept(); });
    auto conn = client->DialPipe(name, base::Duration(1min));
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    auto a = accepted.get();
    ASSERT_TRUE(a.ok());
    // No config is the zero config: a byte-type pipe.
    EXPECT_NE(dynamic_cast<iocp::win32Pipe*>(conn.value().get()), nullptr);
    EXPECT_EQ(dynamic_cast<iocp::win32MessageBytePipe*>(conn.value().get()), nullptr);
    EXPECT_EQ(dynamic_cast<iocp::win32MessageBytePipe*>(a.value().get()), nullptr);
    EXPECT_EQ(transfer(*conn.value(), *a.value(), "GET"), "GET");
}

// Each setting travels with the pointer given to CreatePipe; the test looks at one that changes
// the type of the connections and at one that makes creation fail.
TEST(PipeFacade, PassesTheConfigThrough) {
    PipeConfig config;
    config.MessageMode = true;
    config.InputBufferSize = 4096;
    config.OutputBufferSize = 4096;
    const std::string name = uniquePipeName("facade-msg");
    auto listener = GetPipeServer()->CreatePipe(name, &config);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    auto accepted = runAsync([&] { return listener.value()->Accept(); });
    // DialPipe takes no config, so the client end can learn of message mode only from the pipe
    // itself.
    auto conn = GetPipeClient()->DialPipe(name, base::Duration(1min));
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    auto a = accepted.get();
    EXPECT_NE(dynamic_cast<iocp::win32MessageBytePipe*>(conn.value().get()), nullptr);
    EXPECT_NE(dynamic_cast<iocp::win32MessageBytePipe*>(a.value().get()), nullptr);

    // The rest of the config stays valid, so the refusal can come only from the descriptor.
    config.SecurityDescriptor = "D:(bogus)";
    auto refused = GetPipeServer()->CreatePipe(uniquePipeName("facade-sddl"), &config);
    ASSERT_FALSE(refused.ok());
    // rfind with position 0 can match only at the start, which makes this a prefix check; the
    // system's own text follows the prefix and is left open.
    EXPECT_EQ(refused.error().message().rfind("convert D:(bogus): ", 0), 0u)
        << refused.error().message();
}

TEST(PipeFacade, ErrorsComeBackUnwrapped) {
    const std::string name = uniquePipeName("facade-absent");
    auto r = GetPipeClient()->DialPipe(name, base::Duration(1min));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().get(), nullptr);
    // The cast sees the outermost error object only, so a wrapper added by the facade would make
    // it null.
    EXPECT_NE(dynamic_cast<const iocp::PathError*>(r.error().get()), nullptr);
    // What callers build on top of it.
    EXPECT_EQ(base::errorf("dial client pipe: %w", r.error()).message(),
              "dial client pipe: open " + name + ": " + win32::errorText(ERROR_FILE_NOT_FOUND));
}

TEST(PipeFacade, DuplicateListenInAnotherProcessIsRefused) {
    MDP_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE is ignored");
    const std::string name = uniquePipeName("facade-2proc");
    auto listener = GetPipeServer()->CreatePipe(name, nullptr);
    ASSERT_TRUE(listener.ok());
    // The parent's listener stays open while the child runs, so the name is still taken when the
    // child tries to create its own first instance.
    testsupport::ChildRun child = testsupport::runChild(NAMEDPIPES_TEST_CHILD, {"listen", name});
    EXPECT_EQ(child.status, 1) << child.output;
    EXPECT_EQ(child.output, "open " + name + ": " + win32::errorText(ERROR_ACCESS_DENIED) + "\n");
}

TEST(PipeFacade, ExchangesWithAnotherProcess) {
    const std::string name = uniquePipeName("facade-peer");
    auto listener = GetPipeServer()->CreatePipe(name, nullptr);
    ASSERT_TRUE(listener.ok());
    // The accept must be served on another thread, because this one is busy running the child
    // until its status and output are known.
    auto served = runAsync([&] {
        base::AcceptResult a = listener.value()->Accept();
        // A failed accept returns its message in place of the request, so the comparison with
        // "ping" below prints the cause.
        if (!a.ok()) return a.error().message();
        // A byte pipe keeps no message boundaries, so the length is fixed: the 4 bytes of "ping",
        // answered with "pong:ping".
        std::string request = readExactly(*a.value(), 4);
        writeText(*a.value(), "pong:" + request);
        std::ignore = a.value()->Close();
        return request;
    });
    testsupport::ChildRun child = testsupport::runChild(NAMEDPIPES_TEST_CHILD, {"exchange", name});
    EXPECT_EQ(served.get(), "ping");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.output, "pong:ping\n");
}

}  // namespace
}  // namespace namedpipes
