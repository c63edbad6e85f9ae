// Helper process for the Win32 subset tests: the other process of a test, or one that receives
// signals. Prints one line per step on standard output.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

#include "platform/win32/posix/testing.hpp"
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

bool has(int argc, char** argv, const char* word) {
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], word) == 0) return true;
    }
    return false;
}

// On fresh, empty /tmp and /run that only this process sees (a mount namespace of its own),
// prepares what the words ask for, becomes `uid` and creates a pipe with the default namespace.
int namespaceProbe(int argc, char** argv) {
    const uid_t uid = static_cast<uid_t>(std::atol(argv[2]));
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=755")) {
        std::printf("no mount namespace: %s\n", std::strerror(errno));
        return 0;
    }
    const auto makeDir = [](const std::string& path, mode_t mode, uid_t owner) {
        return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0 &&
               chown(path.c_str(), owner, owner) == 0;
    };
    constexpr uid_t kOther = 1;  // neither root nor the user under test
    bool ready = true;
    if (has(argc, argv, "planted-shared")) ready &= makeDir("/tmp/.mdp-pipes", 01777, kOther);
    const std::string own = "/tmp/.mdp-pipes-" + std::to_string(uid);
    if (has(argc, argv, "planted-own")) ready &= makeDir(own, 0700, kOther);
    if (has(argc, argv, "own")) ready &= makeDir(own, 0700, uid);
    if (has(argc, argv, "system")) ready &= makeDir("/run/mdp-pipes", 01777, 0);
    if (has(argc, argv, "foreign-system")) ready &= makeDir("/run/mdp-pipes", 01777, kOther);
    if (!ready || setgid(uid) != 0 || setuid(uid) != 0) {
        std::printf("setup failed: %s\n", std::strerror(errno));
        return 2;
    }
    // Abstract sockets (the name's liveness lock) are not private to a mount namespace: a name of
    // its own keeps concurrent probes apart.
    const std::wstring name = L"\\\\.\\pipe\\probe-" + std::to_wstring(getpid());
    HANDLE h =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    std::printf("create %u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
    const std::string path = win32::posix::testing::pipeSocketPath(name);
    std::printf("path %s\n", path.c_str());
    struct stat st {};
    const std::string dir = path.substr(0, path.rfind('/'));
    if (lstat(dir.c_str(), &st) == 0) {
        std::printf("dir %o %u\n", static_cast<unsigned>(st.st_mode & 07777),
                    static_cast<unsigned>(st.st_uid));
    } else {
        std::printf("dir missing\n");
    }
    return 0;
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
    if (mode == "namespace" && argc > 2) return namespaceProbe(argc, argv);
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
        "PATH|serve-system-only NAME|namespace ...|hold NAME\n",
        argv[0]);
    return 2;
}
