// Pipe names, instances, connecting and disconnecting, driven the way the pipe back-ends drive
// them.
#include <cwctype>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/platform_skips.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

// Exercises named pipes end to end: a test takes a name from pipeName, creates server instances on
// it, usually opens clients by the same name, and checks return values together with the error
// codes behind them. The result of ConnectNamedPipe tells where the client stands: pending when
// none has come, already connected when one is there, no data when one came and left. GetLastError
// has to be read right after the call it belongs to, because a later call can overwrite it. Where
// data is exchanged at the end, it shows that the two handles really are joined to each other.
class Win32Pipes : public PipeTest {};

TEST_F(Win32Pipes, FirstInstanceHoldsTheNameUntilTheLastInstanceCloses) {
    MDP_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE is ignored");
    const std::wstring name = pipeName("first");
    Handle first(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(first.valid()) << GetLastError();

    // The flag asks for a name with no instance at all, so it is refused while first is open; the
    // plain create below merely adds an instance.
    Handle again(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_FALSE(again.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    Handle later(createServer(name));
    ASSERT_TRUE(later.valid()) << GetLastError();

    // This takes the name from two instances to one, not to none, so the flag must still be
    // refused. Only closing later as well frees the name for anew.
    first.reset();
    Handle whileLaterLives(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_FALSE(whileLaterLives.valid()) << "a later instance still holds the name";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    later.reset();

    Handle anew(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_TRUE(anew.valid()) << GetLastError();
}

TEST_F(Win32Pipes, NamesAreCaseInsensitive) {
    const std::wstring name = pipeName("Mixed.Case");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    std::wstring other = name;
    // Swapping the case, rather than lowering it, changes every cased letter: "Mixed.Case" turns
    // into "mIXED.cASE". Characters without case, such as the dot, come through unchanged.
    for (wchar_t& c : other) c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
    Handle client(openClient(other));
    EXPECT_TRUE(client.valid()) << GetLastError();
}

TEST_F(Win32Pipes, AbsentPipe) {
    const std::wstring name = pipeName("absent");
    Handle client(openClient(name));
    EXPECT_FALSE(client.valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // With no instance of the name there is nothing to wait for, so the error is file not found
    // and not the timeout that a busy pipe gives.
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 10));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The completion-port listener's way: first instance, claimed by an open that closes at once,
// then one later instance per accept. The claim must never reach a later instance.
TEST_F(Win32Pipes, ClaimedFirstInstanceThenAcceptThroughPort) {
    const std::wstring name = pipeName("claimed");
    Handle first(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(first.valid());
    {
        // The open asks for no access rights, and the anonymous level keeps the server from
        // learning or using the client's identity. It uses up the first instance, which is never
        // disconnected and so cannot take the clients opened in the loop, yet still holds the name
        // between rounds.
        Handle claim(CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                                 SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
        ASSERT_TRUE(claim.valid()) << GetLastError();
    }
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF));
    ASSERT_TRUE(port.valid());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Handle instance(createServer(name));
        ASSERT_TRUE(instance.valid());
        ASSERT_EQ(CreateIoCompletionPort(instance.get(), port.get(), 0, 0xFFFFFFFF), port.get());
        ASSERT_TRUE(SetFileCompletionNotificationModes(instance.get(), 3));
        Overlapped connect;
        // Pending is the proof that the claim stayed with the first instance: had it landed here,
        // the connect would report a client already present or already gone.
        ASSERT_FALSE(ConnectNamedPipe(instance.get(), &connect));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

        Handle client(openClient(name));
        ASSERT_TRUE(client.valid()) << GetLastError();
        // Starts at 1 so that the check for 0 below shows the call really stored a count.
        DWORD bytes = 1;
        ULONG_PTR key = 1;
        OVERLAPPED* done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, INFINITE))
            << GetLastError();
        // The port serves both rounds, so comparing the pointer ties the completion to this
        // round's connect and would expose a stray one.
        EXPECT_EQ(done, &connect);
        EXPECT_EQ(bytes, 0u);
        writeText(client.get(), "ping");
        EXPECT_EQ(readText(instance.get(), 4), "ping");
    }
}

TEST_F(Win32Pipes, ClientBeforeConnectIsAlreadyConnected) {
    const std::wstring name = pipeName("before");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    // An instance can be opened as soon as it is created, before the server has called
    // ConnectNamedPipe.
    Handle client(openClient(name));
    ASSERT_TRUE(client.valid()) << GetLastError();
    Overlapped connect(true);
    // FALSE with this error is a success: the client is there and no operation is left pending, so
    // the server can write without waiting on the event.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    writeText(server.get(), "hello");
    EXPECT_EQ(readText(client.get(), 5), "hello");
}

TEST_F(Win32Pipes, ClientAfterConnectCompletesThePendingConnectThroughItsEvent) {
    const std::wstring name = pipeName("after");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD bytes = 0;
    // Passing FALSE polls instead of waiting, which shows that the connect is still incomplete
    // before the client opens the pipe.
    EXPECT_FALSE(GetOverlappedResult(server.get(), &connect, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    Handle client(openClient(name));
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(WaitForSingleObject(connect.hEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(server.get(), &connect, &bytes, TRUE)) << GetLastError();
}

TEST_F(Win32Pipes, ClientThatCameAndWentIsNoData) {
    const std::wstring name = pipeName("came-and-went");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    { Handle gone(openClient(name)); }  // opens and closes at once
    Overlapped connect(true);
    // The visit is not forgotten when the client closes: the instance stays tied to it instead of
    // starting to listen for another client.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(Win32Pipes, BusyPipeWaitsRunOutAndAWaitEndsWhenAnInstanceFrees) {
    const std::wstring name = pipeName("busy");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 1));
    ASSERT_TRUE(server.valid());
    Handle first(openClient(name));
    ASSERT_TRUE(first.valid()) << GetLastError();
    Overlapped taken(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &taken));
    ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    // The one instance is taken: the next open is busy at once, and waits run out.
    Handle busy(openClient(name));
    EXPECT_FALSE(busy.valid());
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 20));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    // The default wait takes its length from the time-out set when the pipe was created, so it is
    // finite and must run out as the explicit 20 ms did.
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    // The waiter thread fills these three by reference, so they may be read only after the join.
    BOOL waited = FALSE;
    DWORD waitError = 0;
    HANDLE reserved = INVALID_HANDLE_VALUE;
    std::thread waiter([&] {
        waited = WaitNamedPipeW(name.c_str(), NMPWAIT_WAIT_FOREVER);
        // Saved before the open, which can overwrite it, and inside the thread because the last
        // error is kept per thread.
        waitError = GetLastError();
        reserved = openClient(name);
    });
    // The instance listens again; the waiter's open then connects to it, whichever comes first.
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    Overlapped connect(true);
    // The waiter runs alongside, so an immediate success, a pending connect and an already
    // connected client are all accepted. A pending one is waited out here, so the server is
    // connected before it reads below.
    if (!ConnectNamedPipe(server.get(), &connect)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD n = 0;
            EXPECT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
        } else {
            EXPECT_EQ(error, ERROR_PIPE_CONNECTED);
        }
    }
    waiter.join();
    EXPECT_TRUE(waited) << waitError;
    ASSERT_NE(reserved, INVALID_HANDLE_VALUE) << GetLastError();
    Handle owned(reserved);
    writeText(owned.get(), "waited");
    EXPECT_EQ(readText(server.get(), 6), "waited");
}

// A wait only tells that an instance is free: the instance stays free for whoever opens it
// next, from any thread, and no pending connect completes for the wait itself.
TEST_F(Win32Pipes, AWaitTakesNoInstance) {
    const std::wstring name = pipeName("wait-takes-nothing");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 1));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Overlapped connect(true);
    // The pending connect makes the single instance listen, which is what lets the wait below
    // succeed.
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 1000)) << GetLastError();
    HANDLE opened = INVALID_HANDLE_VALUE;
    DWORD openError = 0;
    // The open comes from a different thread than the wait, so it would fail if the wait had
    // reserved the instance for its caller. Joining at once makes both results readable without a
    // lock.
    std::thread([&] {
        opened = openClient(name);
        openError = GetLastError();
    }).join();
    ASSERT_NE(opened, INVALID_HANDLE_VALUE) << "the open after the wait: " << openError;
    Handle other(opened);
    DWORD n = 0;
    // Completes because of the open in the other thread.
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(other.get(), "mine");
    EXPECT_EQ(readText(server.get(), 4), "mine");
}

// Once one end is closed, the other end's next write fails at once, whichever end closed.
TEST_F(Win32Pipes, WritesFailAtOnceAfterThePeerClosed) {
    struct Case {
        const char* label;
        DWORD type;
        bool serverCloses;
    };
    const Case cases[] = {
        {"byte-server-closes", PIPE_TYPE_BYTE, true},
        {"byte-client-closes", PIPE_TYPE_BYTE, false},
        {"message-server-closes", PIPE_TYPE_MESSAGE, true},
        {"message-client-closes", PIPE_TYPE_MESSAGE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the pipe name, so the cases do not share a name and each can ask
        // for the first instance.
        const std::wstring name = pipeName(c.label);
        Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE, c.type));
        ASSERT_TRUE(server.valid()) << GetLastError();
        Handle client(openClient(name));
        ASSERT_TRUE(client.valid()) << GetLastError();
        Overlapped connect(true);
        ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
        ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
        // References, not copies: the reset below must close the very handle that server or client
        // owns.
        Handle& closing = c.serverCloses ? server : client;
        Handle& staying = c.serverCloses ? client : server;
        closing.reset();
        const std::string data(100, 'w');
        DWORD n = 0;
        EXPECT_FALSE(WriteFile(staying.get(), data.data(), 100, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    }
}

TEST_F(Win32Pipes, PeerCloseBreaksReadsAndWrites) {
    const std::wstring name = pipeName("broken");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    Overlapped pending(true);
    char buffer[16];
    DWORD n = 0;
    // Issued before anything is written, so it has to stay pending; buffer and pending must remain
    // alive until it completes.
    ASSERT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &n, &pending));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    writeText(server.get(), "last words");
    server.reset();
    ASSERT_TRUE(GetOverlappedResult(client.get(), &pending, &n, TRUE)) << GetLastError();
    EXPECT_EQ(std::string(buffer, n), "last words") << "what was written before close stays";
    // The earlier read took all ten bytes, so this one meets the closed end. Reads report a broken
    // pipe there, while writes report no data.
    EXPECT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(WriteFile(client.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(Win32Pipes, DisconnectLeavesTheClientNotConnectedAndTheInstanceReusable) {
    const std::wstring name = pipeName("disconnect");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    // Unlike closing the server handle, this keeps the instance. Both ends stay open as handles,
    // but reads and writes on them now fail as not connected rather than broken.
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    char c;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(client.get(), &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(client.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(ReadFile(server.get(), &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);

    // The structure can be used again because the first connect left nothing pending. The old
    // client's handle is still open, so a pending result shows that it no longer occupies the
    // instance.
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Handle next(openClient(name));
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(next.get(), "again");
    EXPECT_EQ(readText(server.get(), 5), "again");
}

}  // namespace
}  // namespace win32_test
