// The completion-port back-end, through its own entry points and over real pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "common/namedpipes/event/conn.hpp"
#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/iocp/listener.hpp"
#include "common/namedpipes/iocp/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "common/runtime/base/signal.hpp"
#include "platform/win32/text.hpp"
#include "tests/common/namedpipes/pipe_contract.hpp"
#include "tests/support/pipe_io.hpp"
#include "tests/support/platform_skips.hpp"
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/win32/posix/testing.hpp"
#include "tests/support/thread_states.hpp"
#endif

namespace namedpipes::iocp {
namespace {

using namespace std::chrono_literals;
using testsupport::fromNow;
using testsupport::longAgo;
using testsupport::readExactly;
using testsupport::runAsync;
using testsupport::transfer;
using testsupport::uniquePipeName;
using testsupport::writeText;

constexpr auto kLong = base::Duration(10min);

std::shared_ptr<base::Listener> listen(const std::string& name,
                                       const PipeConfig* config = nullptr) {
    auto l = ListenPipe(name, config);
    EXPECT_TRUE(l.ok()) << l.error().message();
    return l.ok() ? l.value() : nullptr;
}

// A connected pair: the accepted server end and the dialled client end.
struct Pair {
    std::shared_ptr<base::Listener> listener;
    std::shared_ptr<base::Conn> server;
    std::shared_ptr<base::Conn> client;
};

Pair connectPair(const std::string& tag, const PipeConfig* config = nullptr) {
    Pair p;
    const std::string name = uniquePipeName(tag);
    p.listener = listen(name, config);
    auto accepted = runAsync([l = p.listener] { return l->Accept(); });
    auto dialled = DialPipe(name, kLong);
    EXPECT_TRUE(dialled.ok()) << dialled.error().message();
    base::AcceptResult a = accepted.get();
    EXPECT_TRUE(a.ok()) << a.error().message();
    p.server = a.ok() ? a.value() : nullptr;
    p.client = dialled.ok() ? dialled.value() : nullptr;
    return p;
}

// The shared contract, through this back-end's own entry points.
struct IocpBackEnd {
    static constexpr const char* kName = "iocp";
    static constexpr const char* kWineCloseWhileReading = nullptr;

    static base::Result<std::shared_ptr<base::Listener>> listen(const std::string& name) {
        return ListenPipe(name, nullptr);
    }
    static base::Result<std::shared_ptr<base::Conn>> dial(const std::string& name) {
        return DialPipe(name, kLong);
    }
    static void expectDuplicateListenError(const base::Error& err, const std::string& name) {
        EXPECT_EQ(err.message(), "open " + name + ": " + win32::errorText(ERROR_ACCESS_DENIED));
        EXPECT_NE(err.as<PathError>(), nullptr);
    }
    static void expectAcceptAfterCloseError(const base::Error& pending, const base::Error& later) {
        EXPECT_TRUE(pending == errPipeListenerClosed()) << pending.message();
        EXPECT_EQ(pending.message(), "use of closed network connection");
        EXPECT_TRUE(later == errPipeListenerClosed()) << later.message();
    }
    static void expectUseAfterClose(const base::Error& pendingRead, base::Conn& closed) {
        EXPECT_TRUE(pendingRead == errFileClosed()) << pendingRead.message();
        auto* pipe = dynamic_cast<win32Pipe*>(&closed);
        ASSERT_NE(pipe, nullptr);
        EXPECT_EQ(pipe->file().handle(), nullptr);
        // Later operations fail the same way without reaching the system; a second close is a
        // no-op.
        char buf[8];
        EXPECT_TRUE(closed.Read(buf).err == errFileClosed());
        EXPECT_TRUE(writeText(closed, "x").err == errFileClosed());
        EXPECT_FALSE(closed.Close());
    }
    static void expectReadTimeout(const base::Error& err, const std::string&) {
        EXPECT_TRUE(err == errTimeout()) << err.message();
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Iocp, PipeContract, IocpBackEnd);

TEST(PipeIocpDial, AbsentPipeFailsAtOnceWithPathError) {
    const std::string name = uniquePipeName("absent");
    // A long time-out must not make the dial wait for a pipe that does not exist.
    auto r = DialPipe(name, kLong);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "open " + name + ": " + win32::errorText(ERROR_FILE_NOT_FOUND));
    ASSERT_NE(r.error().as<PathError>(), nullptr);
    EXPECT_EQ(r.error().as<PathError>()->Op, "open");
    EXPECT_EQ(errorCode(r.error()), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST(PipeIocpDial, WaitsWhileNoAcceptIsPendingAndConnectsOnAccept) {
    const std::string name = uniquePipeName("busy");
    auto listener = listen(name);
    auto dialled = runAsync([&] { return DialPipe(name, kLong); });
    // A negative check with no event to wait on: a dial that wrongly gives up on the busy pipe
    // does so in this time, and then fails below.
    std::this_thread::sleep_for(200ms);
    base::AcceptResult a = listener->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    auto c = dialled.get();
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(transfer(*c.value(), *a.value(), "ping"), "ping");
}

TEST(PipeIocpDial, BusyPipeTimesOutAndNoClientWaitsInAQueue) {
    const std::string name = uniquePipeName("timeout");
    auto listener = listen(name);
    // With no accept pending no instance is free: every dial finds the pipe busy and waits
    // only as long as its time-out allows; none "connects" into a queue.
    struct Case {
        const char* what;
        std::optional<base::Duration> timeout;
    };
    for (const Case& c :
         {Case{"deadline reached", base::Duration(0)},
          Case{"short time-out", base::Duration(150ms)}, Case{"past deadline", base::Duration(-1s)},
          Case{"no time-out: the pipe's default wait", std::nullopt}}) {
        auto r = DialPipe(name, c.timeout);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_TRUE(r.error() == errTimeout()) << c.what << ": " << r.error().message();
        EXPECT_EQ(r.error().message(), "i/o timeout");
        EXPECT_TRUE(r.error().timeout());
        EXPECT_TRUE(r.error().temporary());
    }
    // The clients that gave up cost the listener nothing: the next one is served.
    auto dialled = runAsync([&] { return DialPipe(name, kLong); });
    base::AcceptResult a = listener->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    auto c = dialled.get();
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(transfer(*c.value(), *a.value(), "first"), "first");
}

TEST(PipeIocpListen, InvalidSddlIsAConversionError) {
    const std::string name = uniquePipeName("sddl");
    PipeConfig config;
    config.SecurityDescriptor = "not a descriptor";
    auto r = ListenPipe(name, &config);
    ASSERT_FALSE(r.ok());
    const auto* e = r.error().as<SddlConversionError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Sddl, "not a descriptor");
    EXPECT_NE(errorCode(e->Err), 0u);
    EXPECT_EQ(r.error().message(), "convert not a descriptor: " + e->Err.message());
    // Nothing was created: the name is still free.
    EXPECT_TRUE(ListenPipe(name, nullptr).ok());
}

TEST(PipeIocpListen, SystemOnlyDescriptorConvertsAndServes) {
    auto sd = SddlToSecurityDescriptor("D:P(A;OICI;GA;;;SY)");
    ASSERT_TRUE(sd.ok()) << sd.error().message();
    EXPECT_FALSE(sd.value().empty());
    // Only the system account may connect: root on Linux, where the tests run as root.
    MDP_SKIP_ON_WINDOWS("the tests run as a user, whom the descriptor refuses");
    PipeConfig config;
    config.SecurityDescriptor = "D:P(A;OICI;GA;;;SY)";
    Pair p = connectPair("sddl-sy", &config);
    ASSERT_TRUE(p.client && p.server);
    EXPECT_EQ(transfer(*p.server, *p.client, "ok"), "ok");
}

TEST(PipeIocpListen, OversizedDescriptorIsRefusedNotCut) {
    // A valid descriptor padded past the largest an instance takes: a cut copy would be
    // another descriptor, so the instance is refused and the name stays free.
    auto sd = SddlToSecurityDescriptor("D:P(A;OICI;GA;;;SY)");
    ASSERT_TRUE(sd.ok()) << sd.error().message();
    std::vector<std::byte> oversized = sd.value();
    oversized.resize(kMaxSecurityDescriptorLength + 1);
    const std::string name = uniquePipeName("sd-size");
    auto h = makeServerPipeHandle(name, oversized, PipeConfig{}, true);
    if (h.ok()) CloseHandle(h.value());
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(errorCode(h.error()), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    EXPECT_NE(h.error().as<PathError>(), nullptr);
    EXPECT_TRUE(ListenPipe(name, nullptr).ok());
}

// Threads of this process; -1 where /proc is absent.
long threadCount() {
    const std::filesystem::path tasks = "/proc/self/task";
    if (!std::filesystem::exists(tasks)) return -1;
    long n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator(tasks)) ++n;
    return n;
}

TEST(PipeIocpListener, AcceptRunsInTheCallingThread) {
    // The process-wide completion machinery is running from here on.
    Pair warm = connectPair("warm-up");
    ASSERT_TRUE(warm.client && warm.server);
    const long before = threadCount();
    if (before < 0) GTEST_SKIP() << "no /proc to count threads";
    const std::string name = uniquePipeName("own-thread");
    auto listener = listen(name);
    const base::Signal counted;
    std::thread dialer([&] {
        auto c = DialPipe(name, kLong);
        EXPECT_TRUE(c.ok()) << c.error().message();
        counted.wait();
    });
    base::AcceptResult a = listener->Accept();
    ASSERT_TRUE(a.ok()) << a.error().message();
    // The dialer is the one thread more: neither the listener nor its Accept starts any.
    EXPECT_LE(threadCount(), before + 1);
    counted.close();
    dialer.join();
}

#ifndef _WIN32
// A plain Unix client, one step at a time, each once the server waits for it: the server's
// accepts and reads that wait take their completions off the port on the server's own thread,
// which serves the emulation's readiness events meanwhile, so no other thread of the process
// wakes to pass a completion on.
TEST(PipeIocpListener, WaitingOperationsWakeOnlyTheirOwnThreads) {
    Pair warm = connectPair("warm-up");  // the reactor shares its turn from here on
    ASSERT_TRUE(warm.client && warm.server);
    const std::string name = uniquePipeName("own-wakes");
    auto listener = listen(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = win32::posix::testing::pipeSocketPath(win32::toWide(name));
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    constexpr int kRounds = 100;
    std::atomic<pid_t> serverThread{0};
    const base::Signal finished;
    std::thread server([&] {
        serverThread = gettid();
        for (int i = 0; i < kRounds + 1; ++i) {
            base::AcceptResult a = listener->Accept();
            ASSERT_TRUE(a.ok()) << a.error().message();
            ASSERT_EQ(readExactly(*a.value(), 4), "ping");
            ASSERT_FALSE(writeText(*a.value(), "pong").err);
            ASSERT_FALSE(a.value()->Close());
        }
        finished.wait();  // asleep for the last round's look
    });
    while (serverThread == 0) std::this_thread::yield();
    const auto serverAsleep = [&] {
        ASSERT_TRUE(testsupport::waitUntilAllAsleep({serverThread.load()}));
    };
    const auto round = [&] {
        serverAsleep();  // in its accept
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        serverAsleep();  // in its read
        ASSERT_EQ(send(client, "ping", 4, MSG_NOSIGNAL), 4);
        char answer[5] = {};
        EXPECT_EQ(recv(client, answer, sizeof(answer), MSG_WAITALL), 4);  // then the end
        serverAsleep();                                                   // in its next accept
        close(client);
    };
    round();
    const std::vector<pid_t> except{gettid(), serverThread.load()};
    const long long before = testsupport::voluntarySwitchesOfAllBut(except);
    for (int i = 0; i < kRounds; ++i) round();
    const long long handOns = testsupport::voluntarySwitchesOfAllBut(except) - before;
    finished.close();
    server.join();
    // A thread that passed completions on would wake twice a round, for the accept and the read.
    EXPECT_LT(handOns, kRounds / 4) << "completions woke another thread on their way";
}
#endif

TEST(PipeIocpDeadline, AnExpiredReadDeadlineFailsLaterReadsUntilMoved) {
    Pair p = connectPair("rd-future");
    ASSERT_TRUE(p.client && p.server);
    EXPECT_FALSE(p.server->SetReadDeadline(fromNow(100ms)));
    char buf[8];
    base::IoResult r = p.server->Read(buf);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.err == errTimeout()) << r.err.message();
    // Expired: later reads fail at once until the deadline is moved.
    EXPECT_TRUE(p.server->Read(buf).err == errTimeout());
    EXPECT_FALSE(p.server->SetReadDeadline(base::Time{}));
    EXPECT_EQ(transfer(*p.client, *p.server, "after"), "after");
}

TEST(PipeIocpDeadline, PastDeadlineFailsAtOnceUntilRemoved) {
    Pair p = connectPair("rd-past");
    ASSERT_TRUE(p.client && p.server);
    auto written = runAsync([&] { return writeText(*p.client, "data"); });
    EXPECT_FALSE(p.server->SetReadDeadline(longAgo()));
    char buf[8];
    // Data is waiting (or its write is), yet the read never reaches the system.
    base::IoResult r = p.server->Read(buf);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.err == errTimeout());
    EXPECT_FALSE(p.server->SetReadDeadline(fromNow(std::chrono::hours(1))));
    EXPECT_EQ(readExactly(*p.server, 4), "data");
    EXPECT_FALSE(written.get().err);
}

TEST(PipeIocpDeadline, MovingTheDeadlineIntoThePastCancelsAWaitingRead) {
    Pair p = connectPair("rd-moved");
    ASSERT_TRUE(p.client && p.server);
    EXPECT_FALSE(p.server->SetReadDeadline(fromNow(std::chrono::hours(1))));
    auto pending = runAsync([&] {
        char buf[8];
        return p.server->Read(buf);
    });
    // Nothing tells that the read has begun to wait; either order ends it as asserted, and the
    // pause makes the waiting read the likely one.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(p.server->SetReadDeadline(longAgo()));
    base::IoResult r = pending.get();
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.err == errTimeout()) << r.err.message();
}

TEST(PipeIocpDeadline, RemovingTheDeadlineKeepsAWaitingReadAlive) {
    Pair p = connectPair("rd-removed");
    ASSERT_TRUE(p.client && p.server);
    EXPECT_FALSE(p.server->SetReadDeadline(fromNow(1s)));
    auto pending = runAsync([&] {
        char buf[8];
        return p.server->Read(buf);
    });
    EXPECT_FALSE(p.server->SetDeadline(base::Time{}));
    // A negative check with no event to wait on: past the old deadline the read still waits.
    std::this_thread::sleep_for(1200ms);
    ASSERT_FALSE(writeText(*p.client, "late").err);
    base::IoResult r = pending.get();
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.count, 4u);
}

TEST(PipeIocpDeadline, DirectionsAreIndependent) {
    Pair p = connectPair("directions");
    ASSERT_TRUE(p.client && p.server);
    char buf[8];
    EXPECT_FALSE(p.server->SetReadDeadline(longAgo()));
    EXPECT_EQ(transfer(*p.server, *p.client, "w1"), "w1");
    EXPECT_TRUE(p.server->Read(buf).err == errTimeout());
    EXPECT_FALSE(p.server->SetReadDeadline(base::Time{}));
    EXPECT_FALSE(p.server->SetWriteDeadline(longAgo()));
    EXPECT_TRUE(writeText(*p.server, "w2").err == errTimeout());
    EXPECT_EQ(transfer(*p.client, *p.server, "r"), "r");
    // SetDeadline moves both.
    EXPECT_FALSE(p.server->SetDeadline(longAgo()));
    EXPECT_TRUE(p.server->Read(buf).err == errTimeout());
    EXPECT_FALSE(p.server->SetDeadline(base::Time{}));
    EXPECT_EQ(transfer(*p.server, *p.client, "w3"), "w3");
}

TEST(PipeIocpDeadline, WriteDeadlineEndsAWriteNobodyReads) {
    Pair p = connectPair("wd-future");
    ASSERT_TRUE(p.client && p.server);
    EXPECT_FALSE(p.server->SetWriteDeadline(fromNow(200ms)));
    // Far more than any pipe buffer holds, and nobody reads it.
    std::string big(8 << 20, 'x');
    base::IoResult w = p.server->Write(std::span<const char>(big.data(), big.size()));
    EXPECT_TRUE(w.err == errTimeout()) << w.err.message();
    EXPECT_LT(w.count, big.size());
}

TEST(PipeIocpMessageMode, HalfCloseDeliversEverythingThenEndOfStream) {
    PipeConfig config;
    config.MessageMode = true;
    Pair p = connectPair("message", &config);
    ASSERT_TRUE(p.client && p.server);
    auto* client = dynamic_cast<win32MessageBytePipe*>(p.client.get());
    auto* server = dynamic_cast<win32MessageBytePipe*>(p.server.get());
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);

    // An empty write sends nothing: it would end the stream.
    EXPECT_EQ(client->Write(std::span<const char>()).count, 0u);
    // Writes and CloseWrite wait until the reader has taken everything, so read meanwhile.
    auto reader = runAsync([&] {
        std::string got = readExactly(*p.server, 5);
        char buf[8];
        base::IoResult end = p.server->Read(buf);
        base::IoResult again = p.server->Read(buf);
        return std::make_tuple(got, end, again);
    });
    ASSERT_FALSE(writeText(*p.client, "hello").err);
    EXPECT_FALSE(client->CloseWrite());
    auto [got, end, again] = reader.get();
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(end.err.is(base::endOfStream())) << end.err.message();
    EXPECT_TRUE(again.err.is(base::endOfStream()));

    EXPECT_TRUE(writeText(*p.client, "more").err == errPipeWriteClosed());
    EXPECT_TRUE(client->CloseWrite() == errPipeWriteClosed());
    // The other direction still works.
    EXPECT_EQ(transfer(*p.server, *p.client, "reply"), "reply");
}

TEST(PipeIocpMessageMode, ZeroLengthMessageIsEndOfStreamHereAndZeroNoneOnTheEventBackEnd) {
    PipeConfig config;
    config.MessageMode = true;
    const std::string name = uniquePipeName("zero-msg");
    auto listener = listen(name, &config);
    auto accepted = runAsync([&] { return listener->Accept(); });
    auto eventClient = event::DialTimeout(name, kLong);
    ASSERT_TRUE(eventClient.ok()) << eventClient.error().message();
    base::AcceptResult a = accepted.get();
    ASSERT_TRUE(a.ok());
    auto* server = dynamic_cast<win32MessageBytePipe*>(a.value().get());
    ASSERT_NE(server, nullptr);
    auto closing = runAsync([&] { return server->CloseWrite(); });
    char buf[8];
    base::IoResult r = eventClient.value()->Read(buf);
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_FALSE(closing.get());
}

TEST(PipeIocpMessageMode, ByteModeGivesPlainPipes) {
    Pair p = connectPair("bytes");
    ASSERT_TRUE(p.client && p.server);
    EXPECT_EQ(dynamic_cast<win32MessageBytePipe*>(p.client.get()), nullptr);
    EXPECT_EQ(dynamic_cast<win32MessageBytePipe*>(p.server.get()), nullptr);
    EXPECT_NE(dynamic_cast<win32Pipe*>(p.client.get()), nullptr);
}

}  // namespace
}  // namespace namedpipes::iocp
