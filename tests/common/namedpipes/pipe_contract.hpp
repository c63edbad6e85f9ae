// What every pipe back-end does alike, run against each one: a test program instantiates the
// suite with its back-end, a type that names its entry points and the errors only it gives:
//
//     struct BackEnd {
//         static constexpr const char* kName;  // in the pipe names the tests make
//         static base::Result<std::shared_ptr<base::Listener>> listen(const std::string& name);
//         static base::Result<std::shared_ptr<base::Conn>> dial(const std::string& name);
//         // Under Wine, why a close does not end a waiting read as on Windows; null: it does.
//         static constexpr const char* kWineCloseWhileReading;
//         static void expectDuplicateListenError(const base::Error&, const std::string& name);
//         static void expectAcceptAfterCloseError(const base::Error& pending,
//                                                 const base::Error& later);
//         static void expectUseAfterClose(const base::Error& pendingRead, base::Conn& closed);
//         static void expectReadTimeout(const base::Error&, const std::string& name);
//     };
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "common/namedpipes/system_error.hpp"
#include "platform/win32/win32.hpp"
#include "tests/support/pipe_io.hpp"
#include "tests/support/platform_skips.hpp"
#include "tests/support/until_asleep.hpp"

namespace namedpipes {

template <class BackEnd>
class PipeContract : public ::testing::Test {
  protected:
    // A connected pair: the accepted server end and the dialled client end.
    struct Pair {
        std::shared_ptr<base::Listener> listener;
        std::shared_ptr<base::Conn> server;
        std::shared_ptr<base::Conn> client;
    };

    static std::string pipeName(const std::string& tag) {
        return testsupport::uniquePipeName(std::string(BackEnd::kName) + "-" + tag);
    }

    static std::shared_ptr<base::Listener> listen(const std::string& name) {
        auto l = BackEnd::listen(name);
        EXPECT_TRUE(l.ok()) << l.error().message();
        return l.ok() ? l.value() : nullptr;
    }

    static Pair connectPair(const std::string& tag) {
        Pair p;
        const std::string name = pipeName(tag);
        p.listener = listen(name);
        if (!p.listener) return p;
        auto accepted = testsupport::runAsync([l = p.listener] { return l->Accept(); });
        auto dialled = BackEnd::dial(name);
        EXPECT_TRUE(dialled.ok()) << dialled.error().message();
        base::AcceptResult a = accepted.get();
        EXPECT_TRUE(a.ok()) << a.error().message();
        if (a.ok()) p.server = a.value();
        p.client = dialled.ok() ? dialled.value() : nullptr;
        return p;
    }
};

TYPED_TEST_SUITE_P(PipeContract);

TYPED_TEST_P(PipeContract, AddressesNameThePipe) {
    auto p = this->connectPair("Addr");
    ASSERT_TRUE(p.client && p.server);
    const std::string name = p.listener->Addr()->String();
    EXPECT_NE(name.find("Addr"), std::string::npos) << name;
    for (auto addr : {p.listener->Addr(), p.client->LocalAddr(), p.client->RemoteAddr(),
                      p.server->LocalAddr(), p.server->RemoteAddr()}) {
        EXPECT_EQ(addr->Network(), "pipe");
        EXPECT_EQ(addr->String(), name);
    }
}

TYPED_TEST_P(PipeContract, EmptyReadIsNotEndOfStream) {
    auto p = this->connectPair("empty-read");
    ASSERT_TRUE(p.client && p.server);
    // A zero-byte read completes once data is there, and takes none of it.
    auto written = testsupport::runAsync([&] { return testsupport::writeText(*p.client, "x"); });
    base::IoResult r = p.server->Read(std::span<char>());
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(testsupport::readExactly(*p.server, 1), "x");
    EXPECT_FALSE(written.get().err);
}

TYPED_TEST_P(PipeContract, OtherEndsCloseIsEndOfStreamAndWritesFail) {
    auto p = this->connectPair("eof");
    ASSERT_TRUE(p.client && p.server);
    auto pendingRead = testsupport::runAsync([&] {
        char buf[16];
        base::IoResult first = p.server->Read(buf);
        base::IoResult second = p.server->Read(buf);
        return std::make_pair(first, second);
    });
    ASSERT_FALSE(testsupport::writeText(*p.client, "last").err);
    std::ignore = p.client->Close();
    auto [first, second] = pendingRead.get();
    EXPECT_EQ(first.count, 4u);
    EXPECT_FALSE(first.err);
    EXPECT_EQ(second.count, 0u);
    EXPECT_TRUE(second.err.is(base::endOfStream())) << second.err.message();
    base::IoResult w = testsupport::writeText(*p.server, "x");
    ASSERT_TRUE(w.err);
    EXPECT_FALSE(w.err.is(base::endOfStream()));
    EXPECT_NE(errorCode(w.err), 0u);
}

TYPED_TEST_P(PipeContract, CloseWhileAReadWaits) {
    if (TypeParam::kWineCloseWhileReading) MDP_SKIP_UNDER_WINE(TypeParam::kWineCloseWhileReading);
    auto p = this->connectPair("close-read");
    ASSERT_TRUE(p.client && p.server);
    std::atomic<long> reader{0};
    auto pending = testsupport::runAsync([&] {
        reader = testsupport::currentThreadId();
        char buf[8];
        return p.client->Read(buf);
    });
    // The close comes once the read waits (on Windows most likely; either order ends it as
    // asserted).
    testsupport::untilAsleep(reader);
    EXPECT_FALSE(p.client->Close());
    base::IoResult r = pending.get();
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.err);
    EXPECT_FALSE(r.err.is(base::endOfStream())) << r.err.message();
    TypeParam::expectUseAfterClose(r.err, *p.client);
}

TYPED_TEST_P(PipeContract, CloseEndsAPendingAcceptAndLaterAccepts) {
    const std::string name = this->pipeName("close-accept");
    auto l = this->listen(name);
    ASSERT_TRUE(l);
    // One client is served first; the next accept then waits for a client of its own.
    auto first = testsupport::runAsync([&] { return TypeParam::dial(name); });
    ASSERT_TRUE(l->Accept().ok());
    std::atomic<long> accepter{0};
    auto pending = testsupport::runAsync([&] {
        accepter = testsupport::currentThreadId();
        return l->Accept();
    });
    // The close comes once the accept waits (on Windows most likely; either order ends it as
    // asserted). Nothing a client could see tells it: the emulation's WaitNamedPipeW would
    // disturb the accept.
    testsupport::untilAsleep(accepter);
    EXPECT_FALSE(l->Close());
    base::AcceptResult a = pending.get();
    EXPECT_FALSE(a.ok());
    base::AcceptResult later = l->Accept();
    EXPECT_FALSE(later.ok());
    TypeParam::expectAcceptAfterCloseError(a.error(), later.error());
    EXPECT_FALSE(l->Close());
    EXPECT_TRUE(first.get().ok());
}

TYPED_TEST_P(PipeContract, ClosingKeepsAcceptedConnections) {
    auto p = this->connectPair("keep");
    ASSERT_TRUE(p.client && p.server);
    std::ignore = p.listener->Close();
    EXPECT_EQ(testsupport::transfer(*p.client, *p.server, "still here"), "still here");
}

TYPED_TEST_P(PipeContract, DuplicateNameIsRefused) {
    MDP_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE is ignored");
    const std::string name = this->pipeName("dup");
    auto first = this->listen(name);
    ASSERT_TRUE(first);
    auto second = TypeParam::listen(name);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(errorCode(second.error()), DWORD{ERROR_ACCESS_DENIED});
    TypeParam::expectDuplicateListenError(second.error(), name);
    // The name is free again once the first listener is closed.
    std::ignore = first->Close();
    auto third = TypeParam::listen(name);
    EXPECT_TRUE(third.ok()) << third.error().message();
}

TYPED_TEST_P(PipeContract, FutureReadDeadlineEndsAWaitingRead) {
    auto p = this->connectPair("rd-future");
    ASSERT_TRUE(p.client && p.server);
    // Long enough that the read surely starts before it: the event back-end sets no limit for
    // a deadline already past.
    EXPECT_FALSE(p.server->SetReadDeadline(testsupport::fromNow(std::chrono::milliseconds(400))));
    char buf[8];
    base::IoResult r = p.server->Read(buf);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.err.timeout()) << r.err.message();
    TypeParam::expectReadTimeout(r.err, p.listener->Addr()->String());
}

TYPED_TEST_P(PipeContract, ServesClientsOneAfterAnother) {
    const std::string name = this->pipeName("many");
    auto listener = this->listen(name);
    ASSERT_TRUE(listener);
    auto server = testsupport::runAsync([&] {
        for (int i = 0; i < 5; ++i) {
            base::AcceptResult a = listener->Accept();
            if (!a.ok()) return a.error();
            std::string req = testsupport::readExactly(*a.value(), 2);
            testsupport::writeText(*a.value(), req + "!");
            std::ignore = a.value()->Close();
        }
        return base::Error();
    });
    for (int i = 0; i < 5; ++i) {
        auto c = TypeParam::dial(name);
        ASSERT_TRUE(c.ok()) << c.error().message();
        const std::string req = "r" + std::to_string(i);
        ASSERT_FALSE(testsupport::writeText(*c.value(), req).err);
        EXPECT_EQ(testsupport::readExactly(*c.value(), 3), req + "!");
        std::ignore = c.value()->Close();
    }
    EXPECT_FALSE(server.get());
}

REGISTER_TYPED_TEST_SUITE_P(PipeContract, AddressesNameThePipe, EmptyReadIsNotEndOfStream,
                            OtherEndsCloseIsEndOfStreamAndWritesFail, CloseWhileAReadWaits,
                            CloseEndsAPendingAcceptAndLaterAccepts, ClosingKeepsAcceptedConnections,
                            DuplicateNameIsRefused, FutureReadDeadlineEndsAWaitingRead,
                            ServesClientsOneAfterAnother);

}  // namespace namedpipes
