// What the emulation adds to Windows' pipe names: the namespace directory and its socket files,
// absolute socket paths, the names it refuses, and plain Unix programs as peers.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/stdio_child.hpp"
#include "tests/support/thread_states.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

using win32::posix::testing::pipeSocketPath;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class Win32PosixPipes : public PipeTest {};

TEST_F(Win32PosixPipes, TheSocketFileLivesAsLongAsAnInstance) {
    const std::wstring name = pipeName("first");
    Handle first(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(first.valid()) << GetLastError();
    EXPECT_TRUE(exists(pipeSocketPath(name)));
    Handle later(createServer(name));
    ASSERT_TRUE(later.valid()) << GetLastError();
    first.reset();
    EXPECT_TRUE(exists(pipeSocketPath(name))) << "a later instance still holds the name";
    later.reset();
    EXPECT_FALSE(exists(pipeSocketPath(name)));
}

TEST_F(Win32PosixPipes, NamesMapIntoTheNamespaceInLowerCase) {
    Handle server(createServer(L"\\\\.\\PIPE\\Mixed.Case-1", FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\Pipe\\MIXED.CASE-1"), root_ + "/pipes/mixed.case-1");
    struct stat st {};
    ASSERT_EQ(lstat((root_ + "/pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777);
}

// Pipe names ignore letter case in every script, not only in ASCII.
TEST_F(Win32PosixPipes, NamesFoldCaseForEveryLetter) {
    const struct {
        const wchar_t* name;
        const wchar_t* folded;
    } cases[] = {
        {L"ASCII-Name.1", L"ascii-name.1"},
        {L"\u00C4rger-\u00D6\u00DC", L"\u00E4rger-\u00F6\u00FC"},                // Ä Ö Ü
        {L"\u03A3\u039F\u03A6\u0399\u0391", L"\u03C3\u03BF\u03C6\u03B9\u03B1"},  // Greek
        {L"\u0416\u0423\u041A-\u0401", L"\u0436\u0443\u043A-\u0451"},            // Cyrillic
        {L"\u0100\u0139\u01C5\u1E9E", L"\u0101\u013A\u01C6\u00DF"},  // pairs, titlecase, ẞ
        {L"\uFF21\U00010400", L"\uFF41\U00010428"},  // full width, beyond the first plane
        {L"\u00E4-\u4E2D\u6587-\u00DF", L"\u00E4-\u4E2D\u6587-\u00DF"},  // nothing to fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::fromWide(c.name));
        EXPECT_EQ(pipeSocketPath(std::wstring(L"\\\\.\\pipe\\") + c.name),
                  root_ + "/pipes/" + win32::fromWide(c.folded));
    }
    // Two spellings, one pipe.
    const std::wstring base = pipeName("fold-");
    Handle server(createServer(base + L"\u00C4\u03A3\u0416", FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client(openClient(base + L"\u00E4\u03C3\u0436"));
    EXPECT_TRUE(client.valid()) << GetLastError();
}

TEST_F(Win32PosixPipes, NameHeldByAnotherProcessIsRefusedThenFreedWithIt) {
    // An absolute path: the other process has the default namespace.
    const std::wstring name = win32::toWide(root_ + "/held.sock");
    {
        StdioChild holder(WIN32_TEST_CHILD, {"hold", win32::fromWide(name)});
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

TEST_F(Win32PosixPipes, StaleSocketFileIsReplacedAndForeignListenerIsLeftAlone) {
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

TEST_F(Win32PosixPipes, LastCloseRemovesOnlyItsOwnSocketFile) {
    const std::wstring name = pipeName("own");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid());
    const std::string path = pipeSocketPath(name);
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::ofstream(path) << "somebody else's";
    server.reset();
    EXPECT_TRUE(exists(path));
}

TEST_F(Win32PosixPipes, MalformedNamesAreRefused) {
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

// Any Unix program can be the peer of a pipe with an absolute path.
TEST_F(Win32PosixPipes, PlainSocketClientGetsItsAnswerAndACleanEnd) {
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
    ASSERT_EQ(waitForClient(server.get()), 0u) << "connect failed";
    EXPECT_EQ(readText(server.get(), 16), "GET / HTTP/1.1\r\n");
    writeText(server.get(), "HTTP/1.1 200 OK\r\n\r\n");
    server.reset();
    client.join();
    EXPECT_EQ(received, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(endResult, 0) << "reset instead of end of stream, errno " << endErrno;
}

// A plain Unix client connecting without blocking, as many agents do; -1 when refused.
int connectWithoutBlocking(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain client's connect touches the socket file (its access time): the emulation's own
// clients still find the server's request sockets after it, and so still get its answers.
TEST_F(Win32PosixPipes, APlainClientLeavesTheEmulationsClientsTheirAdmission) {
    const std::string path = root_ + "/agent.sock";
    Handle server(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    const int plain = connectWithoutBlocking(path);
    ASSERT_GE(plain, 0) << std::strerror(errno);
    ASSERT_EQ(waitForClient(server.get()), 0u);
    // The only instance is taken: the server says so, where a plain connect would be queued.
    Handle second(openClient(win32::toWide(path)));
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    close(plain);
}

// A server that is no pipe of this emulation is learnt once per socket file: later opens of the
// same file connect at once, without asking the emulation's names for admission first.
TEST_F(Win32PosixPipes, AForeignServerIsAskedForAdmissionOnlyOnce) {
    const std::string path = root_ + "/foreign.sock";
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(server, 8), 0);
    Handle first(openClient(win32::toWide(path)));
    ASSERT_TRUE(first.valid()) << GetLastError();
    const int asked = win32::posix::testing::listenWhereOpensAreAsked(path);
    ASSERT_GE(asked, 0) << std::strerror(errno);
    Handle second(openClient(win32::toWide(path)));
    EXPECT_TRUE(second.valid()) << GetLastError();
    EXPECT_LT(accept4(asked, nullptr, nullptr, SOCK_NONBLOCK), 0) << "the second open asked";
    close(asked);
    close(server);
}

TEST_F(Win32PosixPipes, BurstOfClientsThatLeftLocksNobodyOut) {
    const std::string path = root_ + "/burst.sock";
    Handle busy(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(busy.valid()) << GetLastError();
    Handle holder(openClient(win32::toWide(path)));
    ASSERT_TRUE(holder.valid()) << GetLastError();
    ASSERT_EQ(waitForClient(busy.get()), 0u);
    // No instance is free while hundreds of clients come and go.
    for (int i = 0; i < 300; ++i) {
        const int fd = connectWithoutBlocking(path);
        ASSERT_GE(fd, 0) << "client " << i << " refused: errno " << errno;
        close(fd);
    }
    const int next = connectWithoutBlocking(path);
    ASSERT_GE(next, 0) << "refused after the burst: errno " << errno;
    ASSERT_EQ(send(next, "next", 4, MSG_NOSIGNAL), 4);
    // The clients that left cost the next instance nothing: it gets the one still there.
    Handle instance(createServer(win32::toWide(path)));
    ASSERT_TRUE(instance.valid()) << GetLastError();
    EXPECT_EQ(waitForClient(instance.get()), 0u);
    EXPECT_EQ(readText(instance.get(), 4), "next");
    close(next);
}

// Waits until the thread's WaitNamedPipeW ends while signals keep interrupting it; false when
// it only ended after the signals stopped, far past its time-out.
bool waitEndsUnderSignals(const std::wstring& name, DWORD& error) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        error = 0;
        if (!WaitNamedPipeW(name.c_str(), 100)) error = GetLastError();
        done = true;
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        pthread_kill(waiter.native_handle(), SIGUSR2);
        // The pace of the signal stream, not a wait: a signal every few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool ended = done;
    waiter.join();
    return ended;
}

// A wait keeps its deadline however often a signal interrupts it, whoever serves the pipe.
TEST_F(Win32PosixPipes, WaitRunsOutUnderAStreamOfSignals) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    {
        SCOPED_TRACE("this emulation, its one instance taken");
        const std::wstring name = pipeName("signals");
        Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 1));
        Handle holder(openClient(name));
        ASSERT_EQ(waitForClient(server.get()), 0u);
        DWORD error = 0;
        EXPECT_TRUE(waitEndsUnderSignals(name, error)) << "the signals kept restarting the wait";
        EXPECT_EQ(error, DWORD{ERROR_SEM_TIMEOUT});
    }
    {
        SCOPED_TRACE("a plain Unix listener, its queue full");
        const std::string path = root_ + "/full.sock";
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(listen(fd, 0), 0);
        std::vector<int> queued;
        for (int c; queued.size() < 16 && (c = connectWithoutBlocking(path)) >= 0;) {
            queued.push_back(c);
        }
        DWORD error = 0;
        EXPECT_TRUE(waitEndsUnderSignals(win32::toWide(path), error))
            << "the signals kept restarting the wait";
        EXPECT_EQ(error, DWORD{ERROR_SEM_TIMEOUT});
        for (int c : queued) close(c);
        close(fd);
    }
    sigaction(SIGUSR2, &previous, nullptr);
}

// A flush sleeps until the peer reads: nothing wakes it while the peer reads nothing.
TEST_F(Win32PosixPipes, FlushSleepsUntilThePeerReads) {
    const std::wstring name = pipeName("flush-idle");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    ASSERT_EQ(waitForClient(server.get()), 0u);
    writeText(server.get(), "unread");
    long wakeUps = -1;
    BOOL flushed = FALSE;
    std::thread flusher([&] {
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        flushed = FlushFileBuffers(server.get());
        getrusage(RUSAGE_THREAD, &after);
        wakeUps = after.ru_nvcsw - before.ru_nvcsw;
    });
    // Time in which a polling flush would wake again and again.
    Sleep(300);
    EXPECT_EQ(readText(client.get(), 6), "unread");
    flusher.join();
    EXPECT_TRUE(flushed);
    // A flush that polls with its back-off (1 ms doubling to 64 ms) wakes about ten times in
    // this time; a few switches more than none come from locks shared with the reading thread.
    EXPECT_LE(wakeUps, 6) << "the flush woke without any read by the peer";
}

// A read that completes while a thread waits on the completion port wakes that thread alone:
// no other thread wakes to hand the completion on.
TEST_F(Win32PosixPipes, CompletionWakesOnlyThePortWaiter) {
    const std::wstring name = pipeName("port-waiter");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    ASSERT_EQ(waitForClient(server.get()), 0u);
    Handle port(CreateIoCompletionPort(client.get(), nullptr, 0, 0xFFFFFFFF));
    ASSERT_TRUE(port.valid());
    ASSERT_TRUE(SetFileCompletionNotificationModes(client.get(), 3));

    std::mutex mu;
    std::condition_variable cv;
    int completed = 0;
    std::atomic<pid_t> waiterId{0};
    // The handle's value, taken before the thread starts: the test closes the port under it.
    std::thread waiter([&, portHandle = port.get()] {
        waiterId = gettid();
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        while (GetQueuedCompletionStatus(portHandle, &bytes, &key, &done, INFINITE)) {
            std::lock_guard lock(mu);
            ++completed;
            cv.notify_one();
        }
    });
    Overlapped read;
    char byte = 0;
    // One round: a read left pending, then, once the waiter is back in its wait (nothing tells
    // when, so its state is watched), the byte the read waits for from the other end.
    const auto round = [&](int number) {
        DWORD n = 0;
        ASSERT_FALSE(ReadFile(client.get(), &byte, 1, &n, &read));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!asleep(waiterId) && std::chrono::steady_clock::now() < guard) {
            std::this_thread::yield();
        }
        writeText(server.get(), "x");
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return completed == number; });
    };
    round(1);  // the first wait on a port settles who serves the reactor
    const std::vector<pid_t> except{gettid(), waiterId.load()};
    const long long before = voluntarySwitchesOfAllBut(except);
    constexpr int kRounds = 200;
    for (int i = 2; i <= kRounds + 1; ++i) round(i);
    const long long handOns = voluntarySwitchesOfAllBut(except) - before;
    port.reset();  // ends the waiter's wait
    waiter.join();
    // A thread that handed each completion on would wake once a round.
    EXPECT_LT(handOns, kRounds / 4) << "completions woke another thread on their way";
}

// Connections closed while their peers stay open wait for those peers with nothing more than
// their own sockets: all of them share one timer for their time limit.
TEST_F(Win32PosixPipes, ClosedConnectionsWaitingForTheirPeersShareOneTimer) {
    const std::wstring name = pipeName("drains");
    constexpr int kConnections = 8;
    std::vector<Handle> servers(kConnections), clients(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        servers[i].reset(createServer(name, i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0));
        clients[i].reset(openClient(name));
        ASSERT_EQ(waitForClient(servers[i].get()), 0u);
    }
    // One instance stays, so the name and its sockets stay too.
    Handle spare(createServer(name));
    const std::size_t before = openDescriptors();
    for (Handle& server : servers) server.reset();
    // Each closed socket is still open until its client closes; at most one timer more.
    EXPECT_LE(openDescriptors(), before + 1);
    // The clients still read a clean end.
    for (Handle& client : clients) {
        char c;
        DWORD n = 0;
        EXPECT_FALSE(ReadFile(client.get(), &c, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_BROKEN_PIPE});
    }
}

// A client still sending its request body when the server answers early and closes, as curl
// does with an upload the server refuses, reads the whole answer and a clean end, not a reset.
TEST_F(Win32PosixPipes, ClientStillSendingGetsTheAnswerAndACleanEnd) {
    const std::string path = root_ + "/upload.sock";
    Handle server(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Root may queue more than any single read-and-discard pass takes: then bytes are still
    // unread and still coming when the server closes, whatever the scheduling.
    const int big = 64 << 20;
    const bool deep = setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof(big)) == 0;
    const std::size_t queuedBeforeAnswer = deep ? (24u << 20) : 1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    std::atomic<bool> ended{false};
    std::mutex mu;
    std::condition_variable cv;
    bool queued = false;
    std::thread sender([&] {
        const std::string chunk(64 * 1024, 'b');
        std::size_t sent = 0;
        while (!ended && sent < (40u << 20)) {
            const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n < 0) break;
            sent += static_cast<std::size_t>(n);
            if (sent >= queuedBeforeAnswer) {
                std::lock_guard lock(mu);
                queued = true;
                cv.notify_all();
            }
        }
        std::lock_guard lock(mu);
        queued = true;
        cv.notify_all();
    });
    std::string received;
    ssize_t last = 0;
    int lastErrno = 0;
    std::thread reader([&] {
        char buffer[256];
        while ((last = recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, last);
        lastErrno = last < 0 ? errno : 0;
        ended = true;
    });
    ASSERT_EQ(waitForClient(server.get()), 0u) << "connect failed";
    EXPECT_EQ(readText(server.get(), 16), "bbbbbbbbbbbbbbbb");
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return queued; });
    }
    const std::string answer = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n\r\n";
    writeText(server.get(), answer);
    server.reset();
    reader.join();
    sender.join();
    close(fd);
    EXPECT_EQ(received, answer);
    EXPECT_EQ(last, 0) << "not a clean end: " << std::strerror(lastErrno);
}

TEST_F(Win32PosixPipes, CurlTalksHttpToAPipe) {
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
    ASSERT_EQ(waitForClient(server.get()), 0u) << "connect failed";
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
