// The emulation's SDDL subset and the enforcement of a pipe's descriptor: the socket file's
// mode and the check of every peer.
#include <sys/stat.h>

#include "tests/support/stdio_child.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

// Windows takes these; the emulation refuses what its subset cannot enforce or does not know.
TEST(Win32PosixSddl, TextsOutsideTheSubsetAreRefused) {
    struct Case {
        const wchar_t* text;
        DWORD error;
    };
    const Case cases[] = {
        {L"D:Q(A;;GA;;;SY)", ERROR_INVALID_PARAMETER}, {L"D:(A;;;;;SY)", ERROR_INVALID_ACL},
        {L"D:(D;;GA;;;WD)", ERROR_INVALID_ACL},        {L"D:(A;;GA;;;QQ)", ERROR_INVALID_SID},
        {L"D:(A;;GA;;;S-1-5-18)", ERROR_INVALID_SID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::fromWide(c.text));
        const Converted r = convert(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

class Win32Security : public PipeTest {
  protected:
    HANDLE createWith(const std::string& path, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (sddl) {
            EXPECT_TRUE(
                ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, 1, &sd, nullptr));
        }
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
        HANDLE h = createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE,
                                PIPE_UNLIMITED_INSTANCES, &sa);
        LocalFree(sd);
        return h;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(Win32Security, SocketFileModeFollowsTheDescriptor) {
    struct Case {
        const char* file;
        const wchar_t* sddl;
        mode_t mode;
    };
    for (const Case c : {Case{"default.sock", nullptr, 0600}, Case{"no-dacl.sock", L"", 0600},
                         Case{"system.sock", L"D:P(A;OICI;GA;;;SY)", 0600},
                         Case{"everyone.sock", L"D:(A;;GA;;;WD)", 0666}}) {
        SCOPED_TRACE(c.file);
        const std::string path = root_ + "/" + c.file;
        Handle server(createWith(path, c.sddl));
        ASSERT_TRUE(server.valid()) << GetLastError();
        EXPECT_EQ(modeOf(path), c.mode);
    }
}

TEST_F(Win32Security, PeerTheDescriptorDoesNotAdmitIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = root_ + "/system-only.sock";
    Handle server(createWith(path, L"D:P(A;OICI;GA;;;SY)"));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    {
        // The file's mode stops nobody first.
        StdioChild peer(WIN32_TEST_CHILD, {"peer", path});
        EXPECT_EQ(peer.readLine(), "open 5");
    }
    {
        // Past a widened file mode, the credential check refuses the open.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        StdioChild peer(WIN32_TEST_CHILD, {"peer", path});
        EXPECT_EQ(peer.readLine(), "open 5");
    }
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &connect, &n, FALSE))
        << "a refused peer never reaches the instance";
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    Handle root(openClient(win32::toWide(path)));
    ASSERT_TRUE(root.valid());
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(root.get(), "root");
    EXPECT_EQ(readText(server.get(), 4), "root");
}

// The plugin with the system-only descriptor, run by an ordinary user: its listener claims its
// own first instance, and the first client the descriptor admits is served.
TEST_F(Win32Security, ListenerOfAnotherUserServesTheFirstAdmittedClient) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the listener as another user";
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/system-only.sock";
    StdioChild listener(WIN32_TEST_CHILD, {"serve-system-only", path});
    ASSERT_TRUE(listener.started());
    EXPECT_EQ(listener.readLine(), "claim 0");
    ASSERT_EQ(listener.readLine(), "listening");
    Handle root(openClient(win32::toWide(path)));
    ASSERT_TRUE(root.valid()) << GetLastError();
    writeText(root.get(), "ping");
    char answer[4] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(root.get(), answer, 4, &n, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(answer, n), "pong");
    EXPECT_EQ(listener.readLine(), "served");
}

TEST_F(Win32Security, EveryoneDescriptorAdmitsOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = root_ + "/everyone.sock";
    Handle server(createWith(path, L"D:(A;;GA;;;WD)"));
    ASSERT_TRUE(server.valid());
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    StdioChild peer(WIN32_TEST_CHILD, {"peer", path});
    EXPECT_EQ(peer.readLine(), "open 0");
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(server.get(), "!");
    EXPECT_EQ(peer.readLine(), "read 0");
}

}  // namespace
}  // namespace win32_test
