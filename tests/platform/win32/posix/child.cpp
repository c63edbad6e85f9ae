// Helper process for the Win32 subset tests: the other process of a test, or one that receives
// signals. Prints one line per step on standard output.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

namespace {

std::mutex mu;
std::condition_variable cv;
std::vector<std::string> seen;
std::thread::id mainThread;
bool handledResult = true;

BOOL WINAPI onControl(DWORD type) {
    std::lock_guard lock(mu);
    const bool other = std::this_thread::get_id() != mainThread;
    seen.push_back(std::string(type == CTRL_C_EVENT ? "ctrl-c" : "ctrl-break") +
                   (other ? " other-thread" : " main-thread"));
    cv.notify_all();
    return handledResult ? TRUE : FALSE;
}

void waitSeen(std::size_t count) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen.size() >= count; });
}

void waitForStdinEnd() {
    char c;
    while (read(0, &c, 1) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the test reads line by line while we wait
    mainThread = std::this_thread::get_id();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "console-handled") {
        SetConsoleCtrlHandler(onControl, TRUE);
        raise(SIGINT);
        waitSeen(1);
        raise(SIGQUIT);
        waitSeen(2);
        for (const std::string& s : seen) std::printf("%s\n", s.c_str());
        return 0;
    }
    if (mode == "console-unhandled") {
        handledResult = false;
        SetConsoleCtrlHandler(onControl, TRUE);
        raise(SIGINT);
        for (;;) pause();  // the default handling ends the process
    }
    if (mode == "console-ignored") {
        SetConsoleCtrlHandler(nullptr, TRUE);
        raise(SIGINT);
        // Give the interrupt the chance to end the process, which it must not.
        Sleep(200);
        std::printf("alive\n");
        return 0;
    }
    if (mode == "peer" && argc > 2) {
        // Become nobody, then try the pipe.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            std::printf("setuid failed\n");
            return 2;
        }
        const std::wstring name = win32::toWide(argv[2]);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::printf("open %u\n", GetLastError());
            return 0;
        }
        std::printf("open 0\n");
        char c;
        DWORD n = 0;
        const BOOL ok = ReadFile(h, &c, 1, &n, nullptr);
        std::printf("read %u\n", ok ? 0u : GetLastError());
        CloseHandle(h);
        return 0;
    }
    if (mode == "serve-system-only" && argc > 2) {
        // A listener as the plugin builds it, run by a user the descriptor does not admit: a
        // first instance it claims itself, then one later instance for the first real client.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            std::printf("setuid failed\n");
            return 2;
        }
        const std::wstring name = win32::toWide(argv[2]);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;GA;;;SY)", 1, &sd,
                                                             nullptr);
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
        const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        HANDLE first = CreateNamedPipeW(name.c_str(), open | FILE_FLAG_FIRST_PIPE_INSTANCE, 0,
                                        PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &sa);
        HANDLE claim = CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
        std::printf("claim %u\n", claim == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
        if (claim != INVALID_HANDLE_VALUE) CloseHandle(claim);
        HANDLE later =
            CreateNamedPipeW(name.c_str(), open, 0, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &sa);
        OVERLAPPED connect{};
        connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const BOOL now = ConnectNamedPipe(later, &connect);
        const DWORD error = now ? 0 : GetLastError();
        std::printf("listening\n");
        // Bounded, so a client that never arrives ends the test instead of hanging it.
        const bool connected = error == ERROR_PIPE_CONNECTED ||
                               (error == ERROR_IO_PENDING &&
                                WaitForSingleObject(connect.hEvent, 30000) == WAIT_OBJECT_0);
        if (!connected) {
            std::printf("no client\n");
            return 0;
        }
        char request[4];
        DWORD n = 0;
        ReadFile(later, request, sizeof(request), &n, nullptr);
        WriteFile(later, "pong", 4, &n, nullptr);
        std::printf("served\n");
        waitForStdinEnd();
        CloseHandle(later);
        CloseHandle(first);
        LocalFree(sd);
        return 0;
    }
    if (mode == "hold" && argc > 2) {
        const std::wstring name = win32::toWide(argv[2]);
        HANDLE h = CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
        std::printf("created %u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
        std::fflush(stdout);
        waitForStdinEnd();
        return 0;
    }
    std::printf(
        "usage: %s console-handled|console-unhandled|console-ignored|peer PATH|serve-system-only "
        "PATH|hold NAME\n",
        argv[0]);
    return 2;
}
