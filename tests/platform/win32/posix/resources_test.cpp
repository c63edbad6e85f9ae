// The emulation when its peer is frozen or its process runs short of descriptors: every wait
// ends by its deadline, and a failure names its cause.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/platform_skips.hpp"
#include "tests/support/scarce_descriptors.hpp"
#include "tests/support/stdio_child.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

class Win32PosixResources : public PipeTest {};

// Runs `work` on a thread of its own and gives its result, or nothing when it has not ended
// within the hang guard (the thread is then left behind, so the test ends anyway).
template <class Work>
auto withinHangGuard(Work work) -> std::optional<decltype(work())> {
    auto promise = std::make_shared<std::promise<decltype(work())>>();
    auto result = promise->get_future();
    std::thread([promise, work] { promise->set_value(work()); }).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Connects a plain Unix socket to the socket file at `path` (queued until accepted).
bool connectTo(int fd, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

int plainClient(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !connectTo(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Ends a connect on the instance: 0 once a client is on it, else the connect's error; the
// hang guard's ERROR_SEM_TIMEOUT when it never ends.
DWORD connectOutcome(HANDLE server, Overlapped& connect) {
    if (ConnectNamedPipe(server, &connect)) return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return 0;
    if (error != ERROR_IO_PENDING) return error;
    if (WaitForSingleObject(connect.hEvent, 60000) != WAIT_OBJECT_0) return ERROR_SEM_TIMEOUT;
    DWORD n = 0;
    return GetOverlappedResult(server, &connect, &n, FALSE) ? 0 : GetLastError();
}

TEST_F(Win32PosixResources, AStoppedServerHoldsNeitherAnOpenNorAWaitPastItsDeadline) {
    const std::wstring name = win32::toWide(root_ + "/frozen.sock");
    StdioChild holder(WIN32_TEST_CHILD, {"hold", win32::fromWide(name)});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.readLine(), "created 0");
    // Its instance is free, but it cannot say so: as a debugger or the swap would hold it.
    ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder.pid(), &status, WUNTRACED), holder.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    const auto tried = withinHangGuard([name] {
        std::pair<DWORD, DWORD> errors{0, 0};
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        errors.first = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        errors.second = WaitNamedPipeW(name.c_str(), 200) ? 0 : GetLastError();
        return errors;
    });
    kill(holder.pid(), SIGCONT);
    ASSERT_TRUE(tried) << "the open or the wait waited for the stopped server";
    const auto [open, wait] = *tried;
    EXPECT_EQ(open, DWORD{ERROR_PIPE_BUSY}) << "a server that cannot answer is busy";
    EXPECT_EQ(wait, DWORD{ERROR_SEM_TIMEOUT});
    // Awake again, it serves.
    Handle client(openClient(name));
    EXPECT_TRUE(client.valid()) << GetLastError();
    holder.closeInput();
    holder.wait();
}

TEST_F(Win32PosixResources, AClaimShortOfDescriptorsFailsWithItsCauseInsteadOfWaiting) {
    MDP_SKIP_UNDER_SANITIZERS(
        "the sanitizer's runtime needs descriptors of its own (its memory checks open a pipe)");
    const std::wstring name = pipeName("scarce");
    Handle first(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(first.valid()) << GetLastError();
    std::optional<DWORD> claimed;
    {
        // One left: the claim's socket takes it, so the server has none to take the claim.
        ScarceDescriptors scarce(1);
        claimed = withinHangGuard([name] {
            HANDLE h = CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
            const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            return error;
        });
    }
    ASSERT_TRUE(claimed) << "the claim waited for a server that could not take it";
    EXPECT_EQ(*claimed, DWORD{ERROR_TOO_MANY_OPEN_FILES});
    // With descriptors again, the claim succeeds.
    Handle claim(CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    EXPECT_TRUE(claim.valid()) << GetLastError();
}

TEST_F(Win32PosixResources, AConnectShortOfDescriptorsFailsWithItsCauseAndTheNextOneServes) {
    MDP_SKIP_UNDER_SANITIZERS(
        "the sanitizer's runtime needs descriptors of its own (its memory checks open a pipe)");
    const std::wstring name = pipeName("accept");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError();
    const std::string path = win32::posix::testing::pipeSocketPath(name);
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    Overlapped first(true), second(true);
    DWORD error = 0;
    {
        ScarceDescriptors scarce(0);
        ASSERT_TRUE(connectTo(client, path));
        // A client waits that the process has no descriptor for: the connect says so, instead
        // of waiting for a wake-up that no one will give.
        error = connectOutcome(server.get(), first);
    }
    EXPECT_EQ(error, DWORD{ERROR_TOO_MANY_OPEN_FILES});
    EXPECT_EQ(win32::errorText(error), "The system cannot open the file.");
    // Descriptors again: the next connect takes the same client.
    EXPECT_EQ(connectOutcome(server.get(), second), 0u);
    ::close(client);
}

TEST_F(Win32PosixResources, DrainsGiveUpTheirOldestConnectionsWhenDescriptorsRunShort) {
    const std::wstring name = pipeName("drains");
    const std::string path = win32::posix::testing::pipeSocketPath(name);
    // The first instance holds the name and is taken at once, as a listener takes its own.
    Handle spare(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(spare.valid()) << GetLastError();
    Handle claim(CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(claim.valid()) << GetLastError();
    // Clients that stay after their answer: each closed instance keeps its socket to drain.
    constexpr int kHeld = 6;
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
        Handle server(createServer(name));
        held.push_back(plainClient(path));
        ASSERT_GE(held.back(), 0);
        Overlapped connect(true);
        ASSERT_EQ(connectOutcome(server.get(), connect), 0u);
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(server.get(), "x", 1, &n, nullptr)) << GetLastError();
    }
    Handle server(createServer(name));
    const int late = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Overlapped lateConnect(true);
    DWORD error = 0;
    {
        ScarceDescriptors scarce(0);
        ASSERT_TRUE(connectTo(late, path));
        error = connectOutcome(server.get(), lateConnect);
    }
    EXPECT_EQ(error, 0u) << "the drains gave way to the new client";
    // The oldest was given up (its socket is closed: a write fails), the newest still drains.
    EXPECT_LT(send(held.front(), "y", 1, MSG_NOSIGNAL), 0);
    EXPECT_EQ(send(held.back(), "y", 1, MSG_NOSIGNAL), 1);
    for (const int fd : held) ::close(fd);
    ::close(late);
}

}  // namespace
}  // namespace win32_test
