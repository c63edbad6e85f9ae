/*
 * Joins the arguments into the one command line Windows takes, quoted so that the child can split
 * it back, and starts the process with its output optionally sent to files. The process handle
 * then belongs to a WindowsChild, which waits on it, reads the exit code from it and closes it at
 * the end. The redirection handles are needed only until the process has been created.
 */
#include "platform/process/process.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

namespace process {
namespace {

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            // Held back, because what a run of backslashes means depends on the character after
            // it.
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three: two read back as the backslash, the
            // third escapes the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run is doubled; otherwise its last backslash would
    // escape that quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE openOutput(const std::string& path) {
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(win32::toWide(path).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsChild final : public Child {
  public:
    WindowsChild(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
    // Closing the handle does not end the process.
    ~WindowsChild() override { CloseHandle(process_); }

    int wait() override {
        WaitForSingleObject(process_, INFINITE);
        return exitCode();
    }
    bool waitFor(std::chrono::nanoseconds timeout, int& status) override {
        // Fractions of a millisecond are dropped, so a time-out of 0.5 ms only checks the current
        // state.
        const auto ms = static_cast<DWORD>(
            std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return false;
        status = exitCode();
        return true;
    }
    // A console interrupt cannot be aimed at one child process here.
    bool interrupt() override { return false; }
    // 137 is 128 + 9, the status the POSIX child reports after SIGKILL.
    void kill() override { TerminateProcess(process_, 137); }
    long pid() const override { return static_cast<long>(pid_); }

  private:
    int exitCode() {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }
    HANDLE process_;
    DWORD pid_;
};

}  // namespace

base::Result<std::unique_ptr<Child>> Child::start(const std::vector<std::string>& argv,
                                                  const StartOptions& options) {
    if (argv.empty()) return base::newError("start process: no program");
    std::wstring commandLine;
    for (const auto& a : argv) {
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += quoteArgument(win32::toWide(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = nullptr, err = nullptr;
    if (!options.stdoutPath.empty() || !options.stderrPath.empty()) {
        // With this flag the child takes all three streams from si, so those not redirected are
        // filled with the caller's own.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = options.stdoutPath.empty() ? GetStdHandle(STD_OUTPUT_HANDLE)
                                                   : (out = openOutput(options.stdoutPath));
        si.hStdError = options.stderrPath.empty() ? GetStdHandle(STD_ERROR_HANDLE)
                                                  : (err = openOutput(options.stderrPath));
    }
    PROCESS_INFORMATION pi{};
    const std::wstring dir = win32::toWide(options.workingDirectory);
    const DWORD flags = options.newProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0;
    // With no separate program name, the program is taken from the start of the command line.
    // CreateProcessW may write to that buffer, hence data() on a local string.
    const BOOL ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                                   nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    // Saved before the CloseHandle calls, which may replace the last error.
    const DWORD code = GetLastError();
    // The child has its own inherited copies, so the caller's are closed whether or not the start
    // succeeded.
    if (out) CloseHandle(out);
    if (err) CloseHandle(err);
    if (!ok) return base::newError("start process " + argv[0] + ": " + win32::errorText(code));
    // Only the process handle is kept; an open thread handle would leak.
    CloseHandle(pi.hThread);
    return std::unique_ptr<Child>(std::make_unique<WindowsChild>(pi.hProcess, pi.dwProcessId));
}

std::string executableDirectory() {
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    std::string path = win32::fromWide(std::wstring_view(buf, n));
    const auto slash = path.find_last_of("\\/");
    // "C:\app\run.exe" gives "C:\app".
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

long currentProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

}  // namespace process
