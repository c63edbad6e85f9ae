// What a waiting pipe costs: a listening pipe with a pending ConnectNamedPipe, a connection with
// a pending read, and a thread blocked on the completion port. Prints the process's CPU time
// over the idle period (argument: seconds, default 3).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32/win32.hpp"

namespace {

// Sums user and system time of the whole process, so the thread blocked on the port is counted
// with main. 1 s plus 250000 us gives 1000 + 250 = 1250 ms.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Counts voluntary and forced switches together; a thread that wakes briefly and blocks again
// shows up here even when its CPU time is tiny.
long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Only reports; the caller decides what a failure means. Setup failures end main with 1, while the
// two pending checks below just print.
bool check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "idle: %s failed: %u\n", what, GetLastError());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::wstring name = L"\\\\.\\pipe\\mdp-bench-idle-" + std::to_wstring(getpid());
    const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF);
    HANDLE connected =
        CreateNamedPipeW(name.c_str(), open | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    if (!check(connected != INVALID_HANDLE_VALUE, "CreateNamedPipeW")) return 1;
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!check(client != INVALID_HANDLE_VALUE, "CreateFileW")) return 1;
    // Created after the client has opened the first instance, so that this one has no client and
    // its connect can stay pending.
    HANDLE listening = CreateNamedPipeW(name.c_str(), open, PIPE_REJECT_REMOTE_CLIENTS,
                                        PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    for (HANDLE h : {client, listening}) {
        if (!check(CreateIoCompletionPort(h, port, 0, 0xFFFFFFFF) == port, "associate")) return 1;
        SetFileCompletionNotificationModes(h, 3);
    }
    // The pending operations write into these locals, so they must stay alive until the handles
    // are closed and the thread is joined.
    OVERLAPPED connect{}, read{};
    char buffer[64];
    DWORD n = 0;
    check(!ConnectNamedPipe(listening, &connect) && GetLastError() == ERROR_IO_PENDING,
          "pending ConnectNamedPipe");
    // Nothing writes to the other end, so this read waits for the whole measurement.
    check(
        !ReadFile(client, buffer, sizeof(buffer), &n, &read) && GetLastError() == ERROR_IO_PENDING,
        "pending ReadFile");
    std::thread completions([port] {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        // A false result with a non-null OVERLAPPED is a failed operation's packet, and the loop
        // goes on; false with null means the wait itself failed.
        while (GetQueuedCompletionStatus(port, &bytes, &key, &done, INFINITE) || done != nullptr) {
        }
    });

    const double before = cpuMs();
    const long switchesBefore = contextSwitches();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = cpuMs() - before;
    const long switches = contextSwitches() - switchesBefore;
    // For example, 0.3 ms over 3 s is 0.3 / 3000 * 100 = 0.01% of a core.
    std::printf("idle: %.3f ms CPU over %.1f s (%.5f%% of one core), %ld context switches\n", used,
                seconds, used / (seconds * 1e3) * 100.0, switches);

    CloseHandle(client);
    CloseHandle(listening);
    CloseHandle(connected);
    CloseHandle(port);  // ends the completion thread's wait
    completions.join();
    return 0;
}
