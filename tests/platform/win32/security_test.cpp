// SDDL conversion and the enforcement of a pipe's descriptor against peers.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/win32/support.hpp"

namespace win32_test {
namespace {

struct Converted {
    BOOL ok;
    DWORD error;
    std::vector<unsigned char> bytes;
};

Converted convert(const wchar_t* text) {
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

TEST(Win32Sddl, TextsAreParsedOrRefusedWithTheWindowsCodes) {
    struct Case {
        const wchar_t* text;
        DWORD error;
        DWORD length;
    };
    const Case cases[] = {
        {L"D:P(A;OICI;GA;;;SY)", 0, 48},
        {L"D:(A;;GA;;;SY)(A;;GA;;;BA)", 0, 20 + 8 + 20 + 24},
        {L"D:AI(A;;FRFW;;;WD)(A;OICI;0x1F01FF;;;OW)", 0, 20 + 8 + 20 + 20},
        {L"D:P(A;;GA;;;CO)", 0, 48},
        {L"D:", 0, 28},
        {L"not sddl at all", ERROR_INVALID_PARAMETER, 0},
        {L"", ERROR_INVALID_PARAMETER, 0},
        {L"D:P(A;OICI;GA;;;SY", ERROR_INVALID_PARAMETER, 0},
        {L"D:P(A;OICI;GA;;SY)", ERROR_INVALID_PARAMETER, 0},
        {L"D:Q(A;;GA;;;SY)", ERROR_INVALID_PARAMETER, 0},
        {L"D:(A;;XY;;;SY)", ERROR_INVALID_ACL, 0},
        {L"D:(A;;;;;SY)", ERROR_INVALID_ACL, 0},
        {L"D:(A;ZZ;GA;;;SY)", ERROR_INVALID_ACL, 0},
        {L"D:(D;;GA;;;WD)", ERROR_INVALID_ACL, 0},
        {L"D:(A;;GA;;;QQ)", ERROR_INVALID_SID, 0},
        {L"D:(A;;GA;;;S-1-5-18)", ERROR_INVALID_SID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::fromWide(c.text));
        const Converted r = convert(c.text);
        EXPECT_EQ(r.ok != FALSE, c.error == 0);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.bytes.size(), c.length);
    }
}

TEST(Win32Sddl, AnAclTooLargeForItsSizeFieldIsRefused) {
    // An ACL's size is a 16-bit field: 3,276 entries of 20 bytes fit in it, one more does not.
    // A wrapped size would make every reader of the descriptor take it for a short one.
    for (const int entries : {3276, 3277}) {
        std::wstring text = L"D:";
        for (int i = 0; i < entries; ++i) text += L"(A;;GA;;;WD)";
        SCOPED_TRACE(entries);
        const Converted r = convert(text.c_str());
        const bool fits = entries == 3276;
        EXPECT_EQ(r.ok != FALSE, fits);
        EXPECT_EQ(r.error, fits ? 0u : DWORD{ERROR_INVALID_ACL});
        EXPECT_EQ(r.bytes.size(), fits ? 20u + 8u + 20u * entries : 0u);
    }
}

TEST(Win32Sddl, SystemOnlyDescriptorHasTheWindowsLayout) {
    const Converted r = convert(L"D:P(A;OICI;GA;;;SY)");
    ASSERT_TRUE(r.ok);
    const std::vector<unsigned char> expected = {
        0x01, 0x00, 0x04, 0x90,  // revision, control: self-relative, protected, DACL
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,  // no owner, group or SACL
        0x14, 0,    0,    0,                                            // DACL at 20
        0x02, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00,  // ACL: revision 2, 28 bytes, 1 entry
        0x00, 0x03, 0x14, 0x00, 0x00, 0x00, 0x00, 0x10,  // allow, OI|CI, 20 bytes, GENERIC_ALL
        0x01, 0x01, 0,    0,    0,    0,    0,    0x05, 0x12, 0, 0, 0,  // S-1-5-18
    };
    EXPECT_EQ(r.bytes, expected);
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
    for (const Case c :
         {Case{"default.sock", nullptr, 0600}, Case{"system.sock", L"D:P(A;OICI;GA;;;SY)", 0600},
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
        Child peer({"peer", path});
        EXPECT_EQ(peer.readLine(), "open 5");
    }
    {
        // Past a widened file mode, the credential check closes the connection at once.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        Child peer({"peer", path});
        EXPECT_EQ(peer.readLine(), "open 0");
        EXPECT_EQ(peer.readLine(), "read 109");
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

TEST_F(Win32Security, EveryoneDescriptorAdmitsOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = root_ + "/everyone.sock";
    Handle server(createWith(path, L"D:(A;;GA;;;WD)"));
    ASSERT_TRUE(server.valid());
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    Child peer({"peer", path});
    EXPECT_EQ(peer.readLine(), "open 0");
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(server.get(), "!");
    EXPECT_EQ(peer.readLine(), "read 0");
}

}  // namespace
}  // namespace win32_test
