// Console control events: SIGINT is Ctrl+C (CTRL_C_EVENT), SIGQUIT the terminal's Ctrl+Break
// (CTRL_BREAK_EVENT); SIGTERM and SIGHUP, how `kill`, service managers and a closed terminal ask a
// process to stop, are Ctrl+C too. The signal handler only writes the signal number to a pipe; a
// thread of its own reads it and runs the handlers, most recently added first, as Windows does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/posix/detail/errors.hpp"

namespace {

struct Console {
    std::mutex mu;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignoreCtrlC = false;
    bool installed = false;
};

Console& console() {
    static auto* c = new Console;
    return *c;
}

constexpr int kInterrupts[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile sig_atomic_t wakeFd = -1;

void onBrokenPipe(int) {}

// A write to a closed pipe or socket is an error the caller sees (EPIPE), never the end of the
// process. A handler that does nothing rather than SIG_IGN, so programs we start get the default.
const bool brokenPipeHandled = [] {
    struct sigaction sa {};
    sa.sa_handler = onBrokenPipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGPIPE, &sa, nullptr) == 0;
}();

void onSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(wakeFd, &byte, 1);
    errno = saved;
}

void deliver(int sig) {
    const DWORD type = sig == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignore = false;
    {
        Console& c = console();
        std::lock_guard lock(c.mu);
        handlers = c.handlers;
        ignore = c.ignoreCtrlC;
    }
    if (type == CTRL_C_EVENT && ignore) return;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if ((*it)(type)) return;
    }
    // Nobody handled it: the default, which ends the process the way the signal would have.
    signal(sig, SIG_DFL);
    kill(getpid(), sig);
}

void run(int fd) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1) {
            deliver(byte);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// ERROR_SUCCESS, or why the signals cannot be watched (no descriptors, no thread).
DWORD installLocked(Console& c) {
    if (c.installed) return ERROR_SUCCESS;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return win32::posix::detail::errnoToError(errno);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a burst of signals never blocks the handler
    try {
        std::thread(run, fds[0]).detach();
    } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    wakeFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kInterrupts) sigaction(sig, &sa, nullptr);
    c.installed = true;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    using win32::posix::detail::failWith;
    Console& c = console();
    std::lock_guard lock(c.mu);
    if (HandlerRoutine == nullptr) {
        c.ignoreCtrlC = Add != FALSE;
        const DWORD error = installLocked(c);
        return error == ERROR_SUCCESS ? TRUE : failWith(error);
    }
    if (Add) {
        c.handlers.push_back(HandlerRoutine);
        const DWORD error = installLocked(c);
        return error == ERROR_SUCCESS ? TRUE : failWith(error);
    }
    for (auto it = c.handlers.rbegin(); it != c.handlers.rend(); ++it) {
        if (*it == HandlerRoutine) {
            c.handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    return failWith(ERROR_INVALID_PARAMETER);
}
