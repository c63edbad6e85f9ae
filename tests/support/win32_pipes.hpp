// Pieces of the tests of the Win32 subset, on Linux (the emulation) and on Windows: handles
// that close themselves, overlapped records with events, fresh pipe names, SDDL conversion.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"
#include "tests/support/pipe_name.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include <filesystem>

#include "platform/win32/posix/testing.hpp"
#endif

namespace testsupport {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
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
    explicit Overlapped(bool withEvent = false) : OVERLAPPED{} {
        if (withEvent) hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    Overlapped(const Overlapped&) = delete;
    ~Overlapped() {
        if (hEvent) CloseHandle(hEvent);
    }
};

// Pipe names no other test uses. On Linux every test also gets its own pipe namespace
// directory, open to other users like the real one, below its own scratch directory `root_`.
class PipeTest : public ::testing::Test {
  protected:
#ifndef _WIN32
    void SetUp() override {
        char dir[] = "/tmp/mdp-win32-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        chmod(dir, 0755);
        previous_ = win32::posix::testing::setPipeNamespaceDirectory(root_ + "/pipes");
    }
    void TearDown() override {
        win32::posix::testing::setPipeNamespaceDirectory(previous_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
#endif

    static std::wstring pipeName(const std::string& base) {
        return win32::toWide(uniquePipeName(base));
    }

    // Buffers big enough for the tests' texts: a pipe without them holds every write on
    // Windows until the peer has read it, and the tests often write, then read, on one thread.
    static HANDLE createServer(const std::wstring& name, DWORD openFlags = 0,
                               DWORD pipeMode = PIPE_TYPE_BYTE,
                               DWORD maxInstances = PIPE_UNLIMITED_INSTANCES,
                               SECURITY_ATTRIBUTES* sa = nullptr) {
        constexpr DWORD kBuffer = 64 << 10;
        return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | openFlags,
                                pipeMode | PIPE_REJECT_REMOTE_CLIENTS, maxInstances, kBuffer,
                                kBuffer, 0, sa);
    }

    static HANDLE openClient(const std::wstring& name) {
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                           nullptr);
    }

#ifndef _WIN32
    std::string root_;
    std::string previous_;
#endif
};

// Waits until a client is on the instance: 0, or the connect's error.
inline DWORD waitForClient(HANDLE server) {
    Overlapped connect(true);
    if (ConnectNamedPipe(server, &connect)) return 0;
    if (GetLastError() == ERROR_PIPE_CONNECTED) return 0;
    if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
    DWORD n = 0;
    return GetOverlappedResult(server, &connect, &n, TRUE) ? 0 : GetLastError();
}

// Blocking write and read of a whole text, through the synchronous form of the calls.
inline void writeText(HANDLE h, const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        << GetLastError();
    ASSERT_EQ(written, text.size());
}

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

#ifndef _WIN32
// Descriptors this process holds open.
inline std::size_t openDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}
#endif

// The outcome of converting an SDDL text: the error code, or the descriptor's bytes.
struct Converted {
    BOOL ok;
    DWORD error;
    std::vector<unsigned char> bytes;
};

inline Converted convert(const wchar_t* text) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    Converted result{};
    result.ok =
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, &size);
    result.error = result.ok ? 0 : GetLastError();
    if (result.ok) {
        const DWORD length = GetSecurityDescriptorLength(sd);
        EXPECT_EQ(length, size);
        const auto* p = static_cast<const unsigned char*>(sd);
        result.bytes.assign(p, p + length);
        LocalFree(sd);
    }
    return result;
}

}  // namespace testsupport
