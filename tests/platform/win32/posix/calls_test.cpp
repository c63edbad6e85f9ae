// What a connection costs the emulation's server in system calls, counted by standing in for
// the C library's calls in this program: each is counted, then passed on.
#include <dlfcn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/platform_skips.hpp"
#include "tests/support/win32_pipes.hpp"

namespace {

std::atomic<int> accepts{0};
std::atomic<int> credentialReads{0};
std::atomic<int> processIdReads{0};
std::atomic<int> drainRegistrations{0};

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// A sanitizer's runtime stands in for these calls itself; the counting is left to it there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    static const auto real = next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    ++accepts;
    return real(fd, address, length, flags);
}

extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    static const auto real = next<int (*)(int, int, int, void*, socklen_t*)>("getsockopt");
    if (level == SOL_SOCKET && name == SO_PEERCRED) ++credentialReads;
    return real(fd, level, name, value, length);
}

// A closed connection's socket registered to wait for its peer: read, edge-triggered.
extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    static const auto real = next<int (*)(int, int, int, epoll_event*)>("epoll_ctl");
    if (op != EPOLL_CTL_DEL && event != nullptr &&
        event->events == (EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        ++drainRegistrations;
    }
    return real(epfd, op, fd, event);
}

extern "C" pid_t getpid() {
    static const auto real = next<pid_t (*)()>("getpid");
    ++processIdReads;
    return real();
}
#endif

namespace win32_test {
using namespace testsupport;
namespace {

class Win32PosixCalls : public PipeTest {};

// A client that connects while the server waits in ConnectNamedPipe: taken with one accept and
// one read of its credentials, and no look at the request sockets, which nothing stirred.
TEST_F(Win32PosixCalls, APlainClientCostsOneAcceptAndOneCredentialRead) {
    MDP_SKIP_UNDER_SANITIZERS("the sanitizer's runtime stands in for the calls counted");
    const std::string path = root_ + "/calls.sock";
    Handle server(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // The second client is counted: the first meets what the process does once (its id).
    for (int round = 0; round < 2; ++round) {
        Overlapped connect(true);
        ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        accepts = credentialReads = processIdReads = 0;
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        DWORD bytes = 0;
        ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &bytes, TRUE)) << GetLastError();
        ASSERT_TRUE(DisconnectNamedPipe(server.get())) << GetLastError();
        close(client);
    }
    EXPECT_EQ(accepts.load(), 1);
    EXPECT_EQ(credentialReads.load(), 1);
    EXPECT_EQ(processIdReads.load(), 0);
}

// A connection closed while its client is still there, whose client then reads the answer and
// closes before the server's next pipe call: that call finds the end and closes the socket,
// which is never registered to wait for its peer.
TEST_F(Win32PosixCalls, AClientThatLeavesBeforeTheNextCallCostsNoDrainRegistration) {
    MDP_SKIP_UNDER_SANITIZERS("the sanitizer's runtime stands in for the calls counted");
    const std::string path = root_ + "/leaves.sock";
    Handle server(createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle next(createServer(win32::toWide(path)));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(waitForClient(server.get()), 0u);
    writeText(server.get(), "x");
    drainRegistrations = 0;
    server.reset();
    char answer[2] = {};
    EXPECT_EQ(recv(client, answer, sizeof(answer), MSG_WAITALL), 1);
    EXPECT_EQ(answer[0], 'x');
    close(client);
    const std::size_t open = openDescriptors();
    Overlapped connect(true);
    EXPECT_FALSE(ConnectNamedPipe(next.get(), &connect));
    EXPECT_EQ(openDescriptors(), open - 1) << "the closed connection's socket is still open";
    EXPECT_EQ(drainRegistrations.load(), 0);
}

}  // namespace
}  // namespace win32_test
