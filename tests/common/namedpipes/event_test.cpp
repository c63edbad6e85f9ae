// The event back-end, in a process whose system lacks "CancelIoEx" from the start, so the
// facade selects it and its cancel routine falls back to CancelIo.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "common/namedpipes/event/conn.hpp"
#include "common/namedpipes/event/errors.hpp"
#include "common/namedpipes/event/listener.hpp"
#include "common/namedpipes/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/posix/testing.hpp"
#endif
#include "tests/common/namedpipes/pipe_contract.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/pipe_io.hpp"
#include "tests/support/platform_skips.hpp"
#include "tests/support/scarce_threads.hpp"

namespace namedpipes::event {
namespace {

using namespace std::chrono_literals;
using testsupport::fromNow;
using testsupport::longAgo;
using testsupport::readExactly;
using testsupport::runAsync;
using testsupport::uniquePipeName;
using testsupport::writeText;

#ifndef _WIN32
class ForceEventBackEnd : public ::testing::Environment {
  public:
    void SetUp() override { win32::posix::testing::failProcedure("CancelIoEx"); }
};
const auto* const kForceEventBackEnd = ::testing::AddGlobalTestEnvironment(new ForceEventBackEnd);
#endif
// Windows has "CancelIoEx" and its probe cannot be made to fail, so there the facade serves
// the completion-port back-end; the tests reach this one through its own entry points.
constexpr const char* kFacadeServesTheOtherBackEnd = "the probe finds CancelIoEx";

constexpr auto kLong = base::Duration(10min);

struct Pair {
    std::shared_ptr<PipeListener> listener;
    std::shared_ptr<base::Conn> server;
    std::shared_ptr<PipeConn> client;
};

Pair connectPair(const std::string& tag) {
    Pair p;
    const std::string name = uniquePipeName(tag);
    auto l = Listen(name);
    EXPECT_TRUE(l.ok()) << l.error().message();
    if (!l.ok()) return p;
    p.listener = l.value();
    auto dialled = DialTimeout(name, kLong);
    EXPECT_TRUE(dialled.ok()) << dialled.error().message();
    base::AcceptResult a = p.listener->Accept();
    EXPECT_TRUE(a.ok()) << a.error().message();
    p.server = a.ok() ? a.value() : nullptr;
    p.client = dialled.ok() ? dialled.value() : nullptr;
    return p;
}

void expectPipeError(const base::Error& err, const std::string& text, bool timeout) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), text);
    EXPECT_NE(err.as<PipeError>(), nullptr) << text;
    EXPECT_EQ(err.timeout(), timeout) << text;
    EXPECT_FALSE(err.temporary()) << text;
}

// The shared contract, through this back-end's own entry points.
struct EventBackEnd {
    static constexpr const char* kName = "event";
    static constexpr const char* kWineCloseWhileReading =
        "closing a handle ends its pending read with 109, which reads as end of stream";

    static base::Result<std::shared_ptr<base::Listener>> listen(const std::string& name) {
        auto l = Listen(name);
        if (!l.ok()) return l.error();
        return std::shared_ptr<base::Listener>(l.value());
    }
    static base::Result<std::shared_ptr<base::Conn>> dial(const std::string& name) {
        auto c = DialTimeout(name, kLong);
        if (!c.ok()) return c.error();
        return std::shared_ptr<base::Conn>(c.value());
    }
    static void expectDuplicateListenError(const base::Error& err, const std::string&) {
        EXPECT_EQ(err.message(), win32::errorText(ERROR_ACCESS_DENIED));
    }
    static void expectAcceptAfterCloseError(const base::Error& pending, const base::Error& later) {
        EXPECT_TRUE(pending == errClosed()) << pending.message();
        EXPECT_EQ(pending.message(), "Pipe has been closed.");
        EXPECT_TRUE(later == errInvalidArgument()) << later.message();
    }
    static void expectUseAfterClose(const base::Error&, base::Conn& closed) {
        // The handle is gone: nothing reaches the system any more.
        char buf[8];
        EXPECT_EQ(errorCode(closed.Read(buf).err), DWORD{ERROR_INVALID_HANDLE});
        EXPECT_EQ(errorCode(closed.Close()), DWORD{ERROR_INVALID_HANDLE});
    }
    static void expectReadTimeout(const base::Error& err, const std::string& name) {
        expectPipeError(err, "Pipe IO timed out waiting for '" + name + "'", true);
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Event, PipeContract, EventBackEnd);

TEST(PipeEventFacade, SelectedForBothFactoriesAndIgnoresTheConfig) {
    MDP_SKIP_ON_WINDOWS(kFacadeServesTheOtherBackEnd);
    auto client = GetPipeClient();
    auto server = GetPipeServer();
    const std::string name = uniquePipeName("facade");
    PipeConfig config;
    config.MessageMode = true;
    config.SecurityDescriptor = "not a descriptor";
    auto listener = server->CreatePipe(name, &config);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    EXPECT_NE(dynamic_cast<PipeListener*>(listener.value().get()), nullptr);
    auto conn = client->DialPipe(name, base::Duration(1min));
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    EXPECT_NE(dynamic_cast<PipeConn*>(conn.value().get()), nullptr);
    auto a = listener.value()->Accept();
    ASSERT_TRUE(a.ok());
    // A byte pipe: two writes arrive as one stream, an empty write changes nothing.
    ASSERT_FALSE(writeText(*conn.value(), "ab").err);
    EXPECT_EQ(conn.value()->Write(std::span<const char>()).count, 0u);
    ASSERT_FALSE(writeText(*conn.value(), "cd").err);
    EXPECT_EQ(readExactly(*a.value(), 4), "abcd");
}

TEST(PipeEventConn, ExchangesWithAnotherProcess) {
    const std::string name = uniquePipeName("peer");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok());
    auto served = runAsync([&] {
        base::AcceptResult a = listener.value()->Accept();
        if (!a.ok()) return a.error().message();
        std::string request = readExactly(*a.value(), 4);
        writeText(*a.value(), "pong:" + request);
        std::ignore = a.value()->Close();
        return request;
    });
    testsupport::ChildRun child =
        testsupport::runChild(NAMEDPIPES_TEST_CHILD, {"--event", "exchange", name});
    EXPECT_EQ(served.get(), "ping");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.output, "pong:ping\n");
}

TEST(PipeEventDial, RetriesAnAbsentPipeAndConnectsOnceItExists) {
    const std::string name = uniquePipeName("later");
    auto dialled = runAsync([&] { return DialTimeout(name, kLong); });
    // A negative check with no event to wait on: a dial that wrongly gives up on the absent
    // pipe does so in this time, and then fails below.
    std::this_thread::sleep_for(300ms);
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    auto a = listener.value()->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    auto c = dialled.get();
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE(writeText(*c.value(), "hi").err);
    EXPECT_EQ(readExactly(*a.value(), 2), "hi");
}

TEST(PipeEventDial, AbsentPipeTimesOut) {
    const std::string name = uniquePipeName("never");
    for (base::Duration timeout : {base::Duration(250ms), base::Duration(0), base::Duration(-1s)}) {
        auto r = DialTimeout(name, timeout);
        ASSERT_FALSE(r.ok()) << timeout.String();
        expectPipeError(r.error(), "Timed out waiting for pipe '" + name + "' to come available",
                        true);
    }
}

TEST(PipeEventDial, FacadeWithoutTimeOutStillConnects) {
    MDP_SKIP_ON_WINDOWS(kFacadeServesTheOtherBackEnd);
    const std::string name = uniquePipeName("no-timeout");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok());
    auto c = GetPipeClient()->DialPipe(name, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().message();
}

#ifndef _WIN32
// The connection by which a listener claims its name ends from both sides at once: none waits
// for a peer that never closes (which would wake the process once its wait runs out, about ten
// seconds after the start, while it is otherwise idle).
TEST(PipeEventListen, TheClaimLeavesNoConnectionWaitingForItsPeer) {
    auto listener = Listen(uniquePipeName("claim"));
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    EXPECT_TRUE(win32::posix::testing::drainsSettle(5s));
}
#endif

TEST(PipeEventListen, MalformedPathsAreInvalidAddresses) {
    MDP_SKIP_UNDER_WINE("malformed names fail with other codes (6, 3)");
    std::vector<std::string> paths = {"\\\\.\\pipe\\"};
#ifndef _WIN32
    // Names that would leave the emulation's namespace directory.
    paths.insert(paths.end(), {"\\\\.\\pipe\\a/b", "\\\\.\\pipe\\.."});
#endif
    for (const std::string& path : paths) {
        auto l = Listen(path);
        ASSERT_FALSE(l.ok()) << path;
        expectPipeError(l.error(), "Invalid pipe address '" + path + "'.", false);
        auto d = DialTimeout(path, base::Duration(1min));
        ASSERT_FALSE(d.ok()) << path;
        expectPipeError(d.error(), "Invalid pipe address '" + path + "'.", false);
    }
}

TEST(PipeEventListen, DuplicateNameIsRefusedInAnotherProcess) {
    MDP_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE is ignored");
    const std::string name = uniquePipeName("dup");
    auto first = Listen(name);
    ASSERT_TRUE(first.ok());
    testsupport::ChildRun child =
        testsupport::runChild(NAMEDPIPES_TEST_CHILD, {"--event", "listen", name});
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, win32::errorText(ERROR_ACCESS_DENIED) + "\n");
}

TEST(PipeEventListener, ClientConnectedBeforeTheFirstAcceptIsAcceptedAtOnce) {
    const std::string name = uniquePipeName("early");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok());
    // The first instance listens from the start: the dial succeeds with no accept pending.
    auto c = DialTimeout(name, kLong);
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE(writeText(*c.value(), "early").err);
    auto a = listener.value()->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(readExactly(*a.value(), 5), "early");
}

TEST(PipeEventListener, ClientThatCameAndLeftBeforeTheConnectIsReported) {
    const std::string name = uniquePipeName("left-first");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok());
    auto gone = DialTimeout(name, kLong);
    ASSERT_TRUE(gone.ok());
    std::ignore = gone.value()->Close();
    auto none = listener.value()->AcceptPipe();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(errorCode(none.error()), DWORD{ERROR_NO_DATA});
    // The listener goes on: the next accept makes a new instance for the next client.
    auto next = runAsync([&] { return DialTimeout(name, kLong); });
    auto a = listener.value()->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    auto c = next.get();
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE(writeText(*a.value(), "next").err);
    EXPECT_EQ(readExactly(*c.value(), 4), "next");
}

TEST(PipeEventListener, AcceptPassesOverClientsThatGaveUp) {
    Pair p = connectPair("left");
    ASSERT_TRUE(p.client && p.server);
    const std::string name = p.listener->Addr()->String();
    // No instance is free: a client that gives up waiting leaves nothing behind for the next.
    auto gone = DialTimeout(name, base::Duration(100ms));
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error().timeout()) << gone.error().message();
    auto second = runAsync([&] { return DialTimeout(name, kLong); });
    auto a = p.listener->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    auto c = second.get();
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE(writeText(*a.value(), "for the second").err);
    EXPECT_EQ(readExactly(*c.value(), 14), "for the second");
}

// Between two accepts no instance exists; every client that dials then must still be served,
// never handed a connection that ends before its answer.
TEST(PipeEventListener, ClientsDiallingBetweenAcceptsAreAllServed) {
    MDP_SKIP_UNDER_WINE(
        "a client that opens the pipe between two accepts sometimes gets an "
        "instance that ends before its answer");
    const std::string name = uniquePipeName("between");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    constexpr int kClients = 4;
    constexpr int kEach = 50;
    auto server = runAsync([&] {
        for (int i = 0; i < kClients * kEach; ++i) {
            base::AcceptResult a = listener.value()->Accept();
            if (!a.ok()) return a.error().message();
            if (readExactly(*a.value(), 4) != "ping") return std::string("no request");
            if (writeText(*a.value(), "pong").err) return std::string("no answer");
            std::ignore = a.value()->Close();
        }
        return std::string();
    });
    std::vector<std::future<int>> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.push_back(runAsync([&] {
            int lost = 0;
            for (int i = 0; i < kEach; ++i) {
                auto c = DialTimeout(name, kLong);
                if (!c.ok() || writeText(*c.value(), "ping").err ||
                    readExactly(*c.value(), 4) != "pong") {
                    ++lost;
                }
            }
            return lost;
        }));
    }
    int lost = 0;
    for (auto& c : clients) lost += c.get();
    EXPECT_EQ(lost, 0);
    // A lost client leaves the server waiting for one more: closing ends its accept.
    if (lost != 0) std::ignore = listener.value()->Close();
    const std::string served = server.get();
    if (lost == 0) {
        EXPECT_EQ(served, "");
    }
}

TEST(PipeEventListener, CloseWithTheFirstInstanceUntakenFreesTheName) {
    MDP_SKIP_UNDER_WINE("DisconnectNamedPipe of an instance no client opened fails with 536");
    const std::string name = uniquePipeName("close-first");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok());
    const base::Error closed = listener.value()->Close();
    EXPECT_FALSE(closed) << closed.message();
    EXPECT_TRUE(listener.value()->Accept().error() == errInvalidArgument());
    EXPECT_TRUE(Listen(name).ok());
}

TEST(PipeEventConn, WhatWasWrittenBeforeTheCloseIsReadThenEndOfStream) {
    Pair p = connectPair("eof");
    ASSERT_TRUE(p.client && p.server);
    // The pipe's buffers take the bytes: nobody reads them before the close.
    ASSERT_FALSE(writeText(*p.client, "bye").err);
    std::ignore = p.client->Close();
    EXPECT_EQ(readExactly(*p.server, 3), "bye");
    char buf[8];
    base::IoResult r = p.server->Read(buf);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.err.is(base::endOfStream())) << r.err.message();
}

TEST(PipeEventDeadline, FutureReadDeadlinePassesThenNoLongerLimits) {
    Pair p = connectPair("rd-future");
    ASSERT_TRUE(p.client && p.server);
    const std::string name = p.listener->Addr()->String();
    // Long enough that the read surely starts before it: a past deadline would set no limit.
    EXPECT_FALSE(p.client->SetReadDeadline(fromNow(400ms)));
    char buf[8];
    base::IoResult r = p.client->Read(buf);
    EXPECT_EQ(r.count, 0u);
    expectPipeError(r.err, "Pipe IO timed out waiting for '" + name + "'", true);
    // The same deadline, now past, sets no limit on the next read.
    auto next = runAsync([&] { return readExactly(*p.client, 4); });
    // A negative check with no event to wait on: a read the old deadline wrongly ends does so
    // in this time.
    std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(writeText(*p.server, "late").err);
    EXPECT_EQ(next.get(), "late");
}

#ifndef _WIN32  // threads are taken away through the Linux address-space limit
TEST(PipeEventDeadline, AReadTimesOutAtItsDeadlineWhenNoThreadCanBeStarted) {
    MDP_SKIP_UNDER_SANITIZERS("the sanitizer's shadow memory needs room the limit leaves out");
    Pair p = connectPair("rd-no-thread");
    ASSERT_TRUE(p.client && p.server);
    const std::string name = p.listener->Addr()->String();
    testsupport::ScarceThreads noThreads;
    EXPECT_FALSE(p.client->SetReadDeadline(fromNow(200ms)));
    char buf[8];
    base::IoResult r = p.client->Read(buf);
    EXPECT_EQ(r.count, 0u);
    expectPipeError(r.err, "Pipe IO timed out waiting for '" + name + "'", true);
}
#endif

TEST(PipeEventDeadline, PastDeadlineSetsNoLimit) {
    Pair p = connectPair("rd-past");
    ASSERT_TRUE(p.client && p.server);
    EXPECT_FALSE(p.client->SetDeadline(longAgo()));
    auto pending = runAsync([&] { return readExactly(*p.client, 4); });
    // A negative check with no event to wait on: a read the past deadline wrongly ends does so
    // in this time.
    std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(writeText(*p.server, "data").err);
    EXPECT_EQ(pending.get(), "data");
    EXPECT_FALSE(writeText(*p.client, "back").err);
    EXPECT_EQ(readExactly(*p.server, 4), "back");
}

TEST(PipeEventDeadline, DirectionsAreIndependent) {
    Pair p = connectPair("directions");
    ASSERT_TRUE(p.client && p.server);
    const std::string name = p.listener->Addr()->String();
    EXPECT_FALSE(p.client->SetReadDeadline(fromNow(400ms)));
    char buf[8];
    expectPipeError(p.client->Read(buf).err, "Pipe IO timed out waiting for '" + name + "'", true);
    EXPECT_FALSE(writeText(*p.client, "ok").err);
    EXPECT_EQ(readExactly(*p.server, 2), "ok");

    EXPECT_FALSE(p.client->SetReadDeadline(base::Time{}));
    // Far more than the pipe buffers hold, and nobody reads it.
    std::string big(8 << 20, 'x');
    // A deadline already past when the write starts waiting sets no limit, so it is set last
    // and with room for a loaded machine.
    EXPECT_FALSE(p.client->SetWriteDeadline(fromNow(2s)));
    base::IoResult w = p.client->Write(std::span<const char>(big.data(), big.size()));
    EXPECT_EQ(w.count, 0u);
    expectPipeError(w.err, "Pipe IO timed out waiting for '" + name + "'", true);
    // Reads have no limit meanwhile; a negative check with no event to wait on: a read wrongly
    // limited ends in this time.
    auto pending = runAsync([&] { return readExactly(*p.client, 3); });
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(writeText(*p.server, "end").err);
    EXPECT_EQ(pending.get(), "end");
}

#ifndef _WIN32
// Plain Unix clients wait in the socket file's queue, which lives as long as the name: while the
// listener serves, between two accepts too, it keeps the name, so every queued client is served.
TEST(PipeEventListener, PlainUnixClientsQueuedBetweenAcceptsAreAllServed) {
    const std::string name = uniquePipeName("plain-burst");
    auto listener = Listen(name);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    const std::string path = win32::posix::testing::pipeSocketPath(win32::toWide(name));
    constexpr int kClients = 400;
    // All connect before the first accept, so the queue holds them while the server serves.
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
            << "client " << i << ": " << std::strerror(errno);
        ASSERT_EQ(send(fd, "ping", 4, MSG_NOSIGNAL), 4);
        clients.push_back(fd);
    }
    auto server = runAsync([&] {
        for (int i = 0; i < kClients; ++i) {
            base::AcceptResult a = listener.value()->Accept();
            if (!a.ok()) return a.error().message();
            if (readExactly(*a.value(), 4) != "ping") return std::string("no request");
            if (writeText(*a.value(), "pong").err) return std::string("no answer");
            std::ignore = a.value()->Close();
        }
        return std::string();
    });
    int served = 0;
    for (const int fd : clients) {
        char answer[4];
        std::size_t got = 0;
        ssize_t n = 1;
        while (got < sizeof(answer) && (n = recv(fd, answer + got, sizeof(answer) - got, 0)) > 0) {
            got += static_cast<std::size_t>(n);
        }
        if (got == 4 && std::string(answer, 4) == "pong") ++served;
        close(fd);
    }
    EXPECT_EQ(served, kClients);
    // A client lost leaves the server waiting for one more: closing ends its accept.
    if (served != kClients) std::ignore = listener.value()->Close();
    const std::string result = server.get();
    if (served == kClients) {
        EXPECT_EQ(result, "");
    }
}
#endif

}  // namespace
}  // namespace namedpipes::event
