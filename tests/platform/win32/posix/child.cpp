// Helper process for the Win32 subset tests: the other process of a test, or one that receives
// signals. Prints one line per step on standard output.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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
        raise(SIGTERM);
        waitSeen(3);
        raise(SIGHUP);
        waitSeen(4);
        for (const std::string& s : seen) std::printf("%s\n", s.c_str());
        return 0;
    }
    if (mode == "console-unhandled" && argc > 2) {
        handledResult = false;
        SetConsoleCtrlHandler(onControl, TRUE);
        raise(std::atoi(argv[2]));
        for (;;) pause();  // the default handling ends the process
    }
    if (mode == "broken-pipe") {
        // A plain write to a pipe nobody reads any more: an error, never the end of the process.
        int fds[2];
        if (pipe(fds) != 0) return 2;
        close(fds[0]);
        const ssize_t n = write(fds[1], "x", 1);
        std::printf("write %s\n", n < 0 && errno == EPIPE ? "EPIPE" : "other");
        return 0;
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
        "usage: %s console-handled|console-unhandled SIGNAL|console-ignored|broken-pipe|peer "
        "PATH|hold NAME\n",
        argv[0]);
    return 2;
}
