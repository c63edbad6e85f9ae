// Pipe names, instances, connecting and disconnecting, driven the way the pipe back-ends drive
// them.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/platform/win32/support.hpp"

namespace win32_test {
namespace {

using win32::posix::testing::pipeSocketPath;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class Win32Pipes : public PipeTest {};

TEST_F(Win32Pipes, FirstInstanceHoldsTheNameUntilTheLastInstanceCloses) {
    const std::wstring name = pipeName("first");
    Handle first(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(first.valid()) << GetLastError();
    EXPECT_TRUE(exists(pipeSocketPath(name)));

    Handle again(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_FALSE(again.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    Handle later(createServer(name));
    ASSERT_TRUE(later.valid()) << GetLastError();

    first.reset();
    EXPECT_TRUE(exists(pipeSocketPath(name))) << "a later instance still holds the name";
    later.reset();
    EXPECT_FALSE(exists(pipeSocketPath(name)));

    Handle anew(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_TRUE(anew.valid()) << GetLastError();
}

TEST_F(Win32Pipes, NameHeldByAnotherProcessIsRefusedThenFreedWithIt) {
    // An absolute path: the other process has the default namespace.
    const std::wstring name = win32::toWide(root_ + "/held.sock");
    {
        Child holder({"hold", win32::fromWide(name)});
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.readLine(), "created 0");
        Handle mine(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
        EXPECT_FALSE(mine.valid());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        Handle later(createServer(name));
        EXPECT_FALSE(later.valid()) << "instances of one name live in one process";
        holder.closeInput();
        holder.wait();
    }
    Handle mine(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_TRUE(mine.valid()) << GetLastError();
}

TEST_F(Win32Pipes, StaleSocketFileIsReplacedAndForeignListenerIsLeftAlone) {
    // Stale: bound by a socket that is gone, as after a crash.
    const std::wstring name = pipeName("stale");
    ASSERT_TRUE(std::filesystem::create_directories(root_ + "/pipes"));
    const std::string stalePath = pipeSocketPath(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stalePath.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
    ASSERT_TRUE(exists(stalePath));
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client(openClient(name));
    EXPECT_TRUE(client.valid()) << GetLastError();

    // Live, and not ours: an ordinary Unix listener at an absolute path.
    const std::string livePath = root_ + "/live.sock";
    std::strcpy(addr.sun_path, livePath.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    Handle refused(createServer(win32::toWide(livePath), FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(exists(livePath));
    close(fd);

    // Not a socket at all: never removed.
    const std::string filePath = root_ + "/plain-file";
    std::ofstream(filePath) << "keep";
    Handle onFile(createServer(win32::toWide(filePath), FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_FALSE(onFile.valid());
    EXPECT_TRUE(exists(filePath));
}

TEST_F(Win32Pipes, LastCloseRemovesOnlyItsOwnSocketFile) {
    const std::wstring name = pipeName("own");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid());
    const std::string path = pipeSocketPath(name);
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::ofstream(path) << "somebody else's";
    server.reset();
    EXPECT_TRUE(exists(path));
}

TEST_F(Win32Pipes, MalformedNamesAreRefused) {
    const std::wstring tooLong = L"\\\\.\\pipe\\" + std::wstring(120, L'x');
    const std::wstring absoluteTooLong = L"/tmp/" + std::wstring(120, L'y');
    const std::wstring cases[] = {
        L"",
        L"plain",
        L"relative/path",
        L"\\\\.\\pipe\\",
        L"\\\\.\\pipe\\..",
        L"\\\\.\\pipe\\.",
        L"\\\\.\\pipe\\a/../../etc",
        L"\\\\.\\pipe\\..\\x",
        L"\\\\.\\pipe\\bad\x01name",
        L"\\\\server\\pipe\\remote",
        L"/tmp/../etc/x",
        tooLong,
        absoluteTooLong,
    };
    for (const std::wstring& name : cases) {
        SCOPED_TRACE(win32::fromWide(name));
        Handle server(createServer(name));
        EXPECT_FALSE(server.valid());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
        EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 1));
        EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
        Handle client(openClient(name));
        EXPECT_FALSE(client.valid());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    std::error_code ec;
    EXPECT_EQ(std::filesystem::directory_iterator(root_, ec), std::filesystem::directory_iterator())
        << "nothing may be created for a refused name";
}

TEST_F(Win32Pipes, NamesAreCaseInsensitiveAndMapIntoTheNamespace) {
    Handle server(createServer(L"\\\\.\\PIPE\\Mixed.Case-1", FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\Pipe\\MIXED.CASE-1"), root_ + "/pipes/mixed.case-1");
    Handle client(openClient(L"\\\\.\\pipe\\mixed.case-1"));
    EXPECT_TRUE(client.valid()) << GetLastError();
    struct stat st {};
    ASSERT_EQ(lstat((root_ + "/pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777);
}

TEST_F(Win32Pipes, AbsentPipe) {
    const std::wstring name = pipeName("absent");
    Handle client(openClient(name));
    EXPECT_FALSE(client.valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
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
        ASSERT_FALSE(ConnectNamedPipe(instance.get(), &connect));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

        Handle client(openClient(name));
        ASSERT_TRUE(client.valid()) << GetLastError();
        DWORD bytes = 1;
        ULONG_PTR key = 1;
        OVERLAPPED* done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, INFINITE))
            << GetLastError();
        EXPECT_EQ(done, &connect);
        EXPECT_EQ(bytes, 0u);
        writeText(client.get(), "ping");
        EXPECT_EQ(readText(instance.get(), 4), "ping");
    }
}

TEST_F(Win32Pipes, ClientBeforeConnectIsAlreadyConnected) {
    const std::wstring name = pipeName("before");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    ASSERT_TRUE(client.valid()) << GetLastError();
    Overlapped connect(true);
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
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(Win32Pipes, BusyPipeWaitsRunOutAndAWaitEndsWhenAnInstanceFrees) {
    const std::wstring name = pipeName("busy");
    // One instance, and a queue of one beyond it.
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 1));
    ASSERT_TRUE(server.valid());
    std::vector<std::unique_ptr<Handle>> clients;
    clients.push_back(std::make_unique<Handle>(openClient(name)));
    Overlapped taken(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &taken));
    ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    DWORD error = 0;
    for (int i = 0; i < 8 && error == 0; ++i) {
        auto client = std::make_unique<Handle>(openClient(name));
        if (client->valid()) {
            clients.push_back(std::move(client));
        } else {
            error = GetLastError();
        }
    }
    ASSERT_EQ(error, ERROR_PIPE_BUSY);
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 20));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    BOOL waited = FALSE;
    DWORD waitError = 0;
    HANDLE reserved = INVALID_HANDLE_VALUE;
    std::thread waiter([&] {
        waited = WaitNamedPipeW(name.c_str(), NMPWAIT_WAIT_FOREVER);
        waitError = GetLastError();
        reserved = openClient(name);  // takes the connection the wait made
    });
    // Freeing the instance takes the next queued client and makes room in the queue.
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    Overlapped connect(true);
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    waiter.join();
    EXPECT_TRUE(waited) << waitError;
    EXPECT_NE(reserved, INVALID_HANDLE_VALUE);
    Handle owned(reserved);
}

TEST_F(Win32Pipes, SuccessfulWaitReservesTheInstanceForTheNextOpen) {
    const std::wstring name = pipeName("reserve");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 1000)) << GetLastError();
    Handle client(openClient(name));
    ASSERT_TRUE(client.valid());
    Overlapped connect(true);
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    writeText(client.get(), "mine");
    EXPECT_EQ(readText(server.get(), 4), "mine");
    // Nothing else waits in the queue: a second client is the next one.
    Handle second(openClient(name));
    ASSERT_TRUE(second.valid());
    Handle next(createServer(name));
    EXPECT_FALSE(ConnectNamedPipe(next.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    writeText(second.get(), "2nd");
    EXPECT_EQ(readText(next.get(), 3), "2nd");
}

TEST_F(Win32Pipes, PeerCloseBreaksReadsAndWrites) {
    const std::wstring name = pipeName("broken");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    Overlapped pending(true);
    char buffer[16];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &n, &pending));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    writeText(server.get(), "last words");
    server.reset();
    ASSERT_TRUE(GetOverlappedResult(client.get(), &pending, &n, TRUE)) << GetLastError();
    EXPECT_EQ(std::string(buffer, n), "last words") << "what was written before close stays";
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
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    char c;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(client.get(), &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(client.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(ReadFile(server.get(), &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);

    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Handle next(openClient(name));
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(next.get(), "again");
    EXPECT_EQ(readText(server.get(), 5), "again");
}

// Any Unix program can be the peer of a pipe with an absolute path.
TEST_F(Win32Pipes, PlainSocketClientGetsItsAnswerAndACleanEnd) {
    const std::string path = root_ + "/agent.sock";
    Handle server(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();

    std::string received;
    int endResult = -2;
    int endErrno = 0;
    std::thread client([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
        // More than the server reads: the rest is unread when it closes.
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(5000, 'b');
        send(fd, request.data(), request.size(), 0);
        char buffer[256];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, n);
        endResult = static_cast<int>(n);
        endErrno = n < 0 ? errno : 0;
        close(fd);
    });
    Overlapped connect(true);
    if (!ConnectNamedPipe(server.get(), &connect)) {
        DWORD n = 0;
        if (GetLastError() == ERROR_IO_PENDING) {
            ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE));
        } else {
            ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
        }
    }
    EXPECT_EQ(readText(server.get(), 16), "GET / HTTP/1.1\r\n");
    writeText(server.get(), "HTTP/1.1 200 OK\r\n\r\n");
    server.reset();
    client.join();
    EXPECT_EQ(received, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(endResult, 0) << "reset instead of end of stream, errno " << endErrno;
}

TEST_F(Win32Pipes, CurlTalksHttpToAPipe) {
    if (std::system("command -v curl > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
    const std::string path = root_ + "/http.sock";
    Handle server(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid());
    std::string output;
    int status = -1;
    std::thread client([&] {
        const std::string command =
            "curl -sS --max-time 60 --unix-socket " + path + " http://localhost/probe 2>&1";
        FILE* f = popen(command.c_str(), "r");
        char buffer[256];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) output.append(buffer, n);
        status = pclose(f);
    });
    Overlapped connect(true);
    if (!ConnectNamedPipe(server.get(), &connect)) {
        DWORD n = 0;
        if (GetLastError() == ERROR_IO_PENDING) {
            ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE));
        } else {
            ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
        }
    }
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        char buffer[256];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(server.get(), buffer, sizeof(buffer), &n, nullptr)) << GetLastError();
        request.append(buffer, n);
    }
    EXPECT_EQ(request.rfind("GET /probe HTTP/1.1\r\n", 0), 0u) << request;
    writeText(server.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    server.reset();
    client.join();
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok");
}

}  // namespace
}  // namespace win32_test
