// Helper process for the Win32 subset tests: the other process of a test, or one that receives
// signals. Prints one line per step on standard output.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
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
    // Abstract sockets (the request sockets) are not private to a mount namespace: a name of its
    // own keeps concurrent probes apart.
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

bool become(uid_t uid) {
    return setgid(uid) == 0 && setuid(uid) == 0;
}

// A plain Unix listener bound and listening at `path`; -1 on failure.
int plainListener(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

// As `uid`, a plain Unix listener at `path` that takes every connection and reads everything
// sent on it, until standard input ends; then tells how many connections and bytes came.
int listenAs(uid_t uid, const std::string& path) {
    if (!become(uid)) {
        std::printf("setuid failed\n");
        return 2;
    }
    const int listener = plainListener(path);
    if (listener < 0) {
        std::printf("listen failed: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("listening\n");
    std::vector<pollfd> fds = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
    int connections = 0;
    long bytes = 0;
    for (bool ended = false; !ended;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        // At the end of standard input, one last pass takes what has come meanwhile.
        if (fds[0].revents) {
            ended = true;
            fcntl(listener, F_SETFL, O_NONBLOCK);
            for (pollfd& p : fds) p.revents = POLLIN;
        }
        while (fds[1].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            ++connections;
            fds.push_back({fd, POLLIN, ended ? short{POLLIN} : short{0}});
            if (!ended) break;
        }
        for (std::size_t i = 2; i < fds.size();) {
            char buffer[512];
            const ssize_t n = fds[i].revents ? read(fds[i].fd, buffer, sizeof(buffer)) : 1;
            if (n > 0 && fds[i].revents) bytes += n;
            if (n <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
    std::printf("connections %d bytes %ld\n", connections, bytes);
    return 0;
}

// As `uid`, binds each of the abstract socket names given (without the leading NUL) and holds
// them until standard input ends.
int squat(uid_t uid, int argc, char** argv) {
    if (!become(uid)) {
        std::printf("setuid failed\n");
        return 2;
    }
    int bound = 0;
    for (int i = 3; i < argc; ++i) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::size_t length = std::min(std::strlen(argv[i]), sizeof(addr.sun_path) - 1);
        std::memcpy(addr.sun_path + 1, argv[i], length);
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
            const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 && listen(fd, 16) == 0) {
                ++bound;
                break;
            }
            close(fd);
        }
    }
    std::printf("bound %d\n", bound);
    waitForStdinEnd();
    return 0;
}

// On a fresh /tmp of its own, plants the private pipe folder of `uid` as another user would,
// with a listener of that user inside, then dials the name as `uid` through its namespace.
int dialPlanted(uid_t uid) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=755")) {
        std::printf("no mount namespace: %s\n", std::strerror(errno));
        return 0;
    }
    constexpr uid_t kOther = 1;  // neither root nor the user under test
    const std::string dir = "/tmp/.mdp-pipes-" + std::to_string(uid);
    const std::string path = dir + "/planted";
    const int listener = mkdir(dir.c_str(), 0777) == 0 && chmod(dir.c_str(), 0777) == 0 &&
                                 chown(dir.c_str(), kOther, kOther) == 0
                             ? plainListener(path)
                             : -1;
    // Open to all, as a planter would leave it to catch the user's clients.
    if (listener < 0 || chown(path.c_str(), kOther, kOther) != 0 || chmod(path.c_str(), 0777) ||
        !become(uid)) {
        std::printf("setup failed: %s\n", std::strerror(errno));
        return 2;
    }
    HANDLE h = CreateFileW(L"\\\\.\\pipe\\planted", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    std::printf("open %u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
    std::printf("reason %s\n", win32::lastErrorDetail().c_str());
    pollfd p{listener, POLLIN, 0};
    std::printf("reached %s\n", poll(&p, 1, 0) == 1 ? "yes" : "no");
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
        // The end of standard input ends a wait for a client that never comes.
        std::thread([&] {
            waitForStdinEnd();
            CancelIoEx(later, &connect);
        }).detach();
        DWORD n = 0;
        const bool connected =
            error == ERROR_PIPE_CONNECTED ||
            (error == ERROR_IO_PENDING && GetOverlappedResult(later, &connect, &n, TRUE));
        if (!connected) {
            std::printf("no client\n");
            return 0;
        }
        char request[4];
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
    if (mode == "listen-as" && argc > 3) {
        return listenAs(static_cast<uid_t>(std::atol(argv[2])), argv[3]);
    }
    if (mode == "squat" && argc > 2)
        return squat(static_cast<uid_t>(std::atol(argv[2])), argc, argv);
    if (mode == "dial-planted" && argc > 2) {
        return dialPlanted(static_cast<uid_t>(std::atol(argv[2])));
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
        "PATH|serve-system-only NAME|namespace ...|hold NAME|listen-as UID PATH|squat UID "
        "NAME...|dial-planted UID\n",
        argv[0]);
    return 2;
}
