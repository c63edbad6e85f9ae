// The console interrupt and the procedure-lookup test hook of the emulation.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "tests/support/stdio_child.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

TEST(Win32PosixModules, AProcedureCanBeMadeToFail) {
    HMODULE kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(kernel32, nullptr);
    // The failure is set by name, and CancelIo, a prefix of CancelIoEx, must still be found: the
    // match is on the whole name. The hook stays in force until it is cleared, so the test clears
    // it and looks the procedure up again.
    win32::posix::testing::failProcedure("CancelIoEx");
    EXPECT_EQ(GetProcAddress(kernel32, "CancelIoEx"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(GetProcAddress(kernel32, "CancelIo"), nullptr);
    win32::posix::testing::clearProcedureFailures();
    EXPECT_NE(GetProcAddress(kernel32, "CancelIoEx"), nullptr);
}

// The lines are read in a fixed order. SIGTERM and SIGHUP reach the handler as ctrl-c, so only the
// position of a line tells which signal it stands for.
TEST(Win32Console, InterruptsReachTheHandlerOnAThreadOfItsOwn) {
    StdioChild child(WIN32_TEST_CHILD, {"console-handled"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "ctrl-c other-thread");
    EXPECT_EQ(child.readLine(), "ctrl-break other-thread");
    EXPECT_EQ(child.readLine(), "ctrl-c other-thread") << "SIGTERM";
    EXPECT_EQ(child.readLine(), "ctrl-c other-thread") << "SIGHUP";
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A process that exits with an error code would not do: WIFSIGNALED requires that the signal
// itself ended the child, and WTERMSIG that it was the one passed as an argument.
TEST(Win32Console, UnhandledInterruptEndsTheProcessWithItsSignal) {
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        StdioChild child(WIN32_TEST_CHILD, {"console-unhandled", std::to_string(sig)});
        const int status = child.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
}

TEST(Win32Console, ABrokenPipeIsAnErrorNotTheEndOfTheProcess) {
    StdioChild child(WIN32_TEST_CHILD, {"broken-pipe"});
    EXPECT_EQ(child.readLine(), "write EPIPE");
    // SIGPIPE ends a process by default, so a normal exit with 0 after the EPIPE line shows that
    // the write failed without the signal taking effect.
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Win32Console, IgnoredCtrlCLeavesTheProcessRunning) {
    StdioChild child(WIN32_TEST_CHILD, {"console-ignored"});
    // The line shows the child still running, and the exit status then rules out an end by signal.
    EXPECT_EQ(child.readLine(), "alive");
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace win32_test
