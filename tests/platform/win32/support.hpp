// Shared pieces of the Win32 subset tests: a private pipe namespace per test, handles that close
// themselves, overlapped records with events, and child processes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

extern char** environ;

namespace win32_test {

// Owns at most one handle and closes it at the end of the scope. Copying is deleted because two
// owners would close the same handle twice.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    // Both values mean "nothing to close": CreateEventW reports failure with null, CreateFileW and
    // CreateNamedPipeW with INVALID_HANDLE_VALUE.
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // Takes ownership of h after closing the handle held so far, so h must not be that same
    // handle.
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

  private:
    HANDLE h_ = nullptr;
};

// An overlapped record, optionally with a manual-reset event as the event back-end makes it.
struct Overlapped : OVERLAPPED {
    // OVERLAPPED{} zeroes the record, which leaves hEvent null for the destructor's test when no
    // event is wanted.
    explicit Overlapped(bool withEvent = false) : OVERLAPPED{} {
        // Manual-reset and signaled from the start: a wait before any operation has begun returns
        // at once.
        if (withEvent) hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    Overlapped(const Overlapped&) = delete;
    ~Overlapped() {
        if (hEvent) CloseHandle(hEvent);
    }
};

// Every test gets its own pipe namespace directory, open to other users like the real one.
class PipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/mdp-win32-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        // mkdtemp makes the directory with mode 0700, which would shut other users out.
        chmod(dir, 0755);
        previous_ = win32::posix::testing::setPipeNamespaceDirectory(root_ + "/pipes");
    }
    void TearDown() override {
        // The old namespace comes back before the directory goes. The error_code overload keeps a
        // failed removal from throwing.
        win32::posix::testing::setPipeNamespaceDirectory(previous_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static std::wstring pipeName(const std::string& base) {
        return L"\\\\.\\pipe\\" + win32::toWide(base);
    }

    static HANDLE createServer(const std::wstring& name, DWORD openFlags = 0,
                               DWORD pipeMode = PIPE_TYPE_BYTE,
                               DWORD maxInstances = PIPE_UNLIMITED_INSTANCES,
                               SECURITY_ATTRIBUTES* sa = nullptr) {
        return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | openFlags,
                                pipeMode | PIPE_REJECT_REMOTE_CLIENTS, maxInstances, 0, 0, 0, sa);
    }

    static HANDLE openClient(const std::wstring& name) {
        // SECURITY_ANONYMOUS counts only together with SECURITY_SQOS_PRESENT; with both, the
        // server can neither identify nor impersonate this client.
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                           nullptr);
    }

    std::string root_;
    std::string previous_;
};

// Blocking write and read of a whole text, through the synchronous form of the calls.
inline void writeText(HANDLE h, const std::string& text) {
    DWORD written = 0;
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        << GetLastError();
    ASSERT_EQ(written, text.size());
}

// Loops because one read may return less than asked. It never asks for more than is missing, so
// later bytes stay in the pipe: for size 5000 it asks for at most 4096, then 904 if that came in
// full. On failure it returns what it has.
inline std::string readText(HANDLE h, std::size_t size) {
    std::string out;
    while (out.size() < size) {
        char buffer[4096];
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(sizeof(buffer), size - out.size()));
        if (!ReadFile(h, buffer, want, &n, nullptr)) {
            ADD_FAILURE() << "ReadFile failed with " << GetLastError();
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

// A helper process with its standard input and output connected to us.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args) {
        int in[2], out[2];
        // Close-on-exec keeps these four descriptors out of the new program; the dup2 copies at 0
        // and 1 lack the flag and survive.
        pipe2(in, O_CLOEXEC);
        pipe2(out, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        std::string program = WIN32_TEST_CHILD;
        argv.push_back(program.data());
        // posix_spawn wants writable char pointers. They point into this copy, which must stay
        // unchanged until the call returns.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        // The child has its own copies of the two ends closed next. An open out[1] here would keep
        // readLine from ever seeing end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = fdopen(out[0], "r");
    }
    // Input is closed first so that a child reading to end of file can finish; waiting first could
    // block forever.
    ~Child() {
        closeInput();
        if (pid_ > 0) wait();
        if (stdout_) fclose(stdout_);
    }
    bool started() const { return pid_ > 0; }
    // Returns an empty text at end of file as well as for a blank line. A line over 511 characters
    // arrives in pieces.
    std::string readLine() {
        char line[512];
        if (!fgets(line, sizeof(line), stdout_)) return {};
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    void closeInput() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // The wait status of the ended child.
    int wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        // Marks the child as collected, so the destructor does not wait again. A further call
        // would return and store 0.
        pid_ = -1;
        status_ = status;
        return status;
    }
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
    int status_ = 0;
};

}  // namespace win32_test
