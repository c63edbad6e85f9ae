// The emulation's SDDL subset and the enforcement of a pipe's descriptor: the socket file's
// mode and the check of every peer.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/stdio_child.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

// Windows takes these; the emulation refuses what its subset cannot enforce or does not know.
TEST(Win32PosixSddl, TextsOutsideTheSubsetAreRefused) {
    // `error` is the code that `convert` must report for `text`. Each entry is a refusal, so the
    // loop expects `ok` to be false throughout.
    struct Case {
        const wchar_t* text;
        DWORD error;
    };
    // The place of the fault picks the code. An unknown letter before the first parenthesis gives
    // ERROR_INVALID_PARAMETER; an entry with empty rights or of the deny type gives
    // ERROR_INVALID_ACL; an account that is not accepted gives ERROR_INVALID_SID. S-1-5-18 is the
    // account that SY stands for, yet its numeric spelling is refused.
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

// The abstract socket names bound by this process, from the kernel's table of Unix sockets.
std::set<std::string> abstractNamesOfThisProcess() {
    // The kernel's table lists the sockets of other processes too, so the inodes behind this
    // process's own descriptors are gathered first and used as a filter below.
    std::set<std::string> inodes;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            // `readlink` does not terminate what it writes. The zeroed buffer, filled to at most
            // one byte less than its size, keeps `target` a valid string for `strncmp` and
            // `strlen`.
            char target[64] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
                std::strncmp(target, "socket:[", 8) == 0) {
                // Cuts the inode out of the link text: "socket:[123]" has 12 characters, so 12 - 9
                // = 3 are taken from offset 8, giving "123" without the closing bracket.
                inodes.insert(std::string(target + 8, std::strlen(target) - 9));
            }
        }
        closedir(dir);
    }
    std::set<std::string> names;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // Declared inside the loop so that each row starts with empty fields: a socket without a
        // name has no eighth column, and `field[7]` must then stay empty instead of keeping the
        // previous row's path.
        std::string field[8];
        for (std::string& f : field) fields >> f;
        // Column 6 is the inode and column 7 the path, where a leading '@' marks an abstract name.
        // The size check comes before the first character is read and also drops a bare "@". The
        // '@' is the table's notation, not part of the name, so it is cut off.
        if (inodes.count(field[6]) && field[7].size() > 1 && field[7][0] == '@') {
            names.insert(field[7].substr(1));
        }
    }
    return names;
}

class Win32Security : public PipeTest {
  protected:
    // Creates the first instance at `path` and hands the handle to the caller, who must close it.
    // A null `sddl` passes no descriptor at all, while L"" passes one without a DACL; the mode
    // test covers both.
    HANDLE createWith(const std::string& path, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (sddl) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // cannot stand in a function that returns a handle.
            EXPECT_TRUE(
                ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, 1, &sd, nullptr));
        }
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
        HANDLE h = createServer(win32::toWide(path), FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE,
                                PIPE_UNLIMITED_INSTANCES, &sa);
        // Only the conversion's own buffer is released here, and a null `sd` is harmless. The peer
        // checks in the tests below run after this point, so they work without the caller's
        // descriptor.
        LocalFree(sd);
        return h;
    }
    // `lstat` looks at the entry itself instead of following a link. If it fails, the zeroed `st`
    // gives mode 0, which matches none of the expected modes, so a missing file fails the
    // comparison.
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
    // Without a descriptor, without a DACL or with an entry for SY alone, the file is open to its
    // owner only. An entry for WD, everyone, widens it to 0666, since connecting to a Unix socket
    // needs write permission on its file.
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
    // The connect is left pending before any peer starts, so a peer that got through would
    // complete it. The same operation is checked again after the refusals and finally completed by
    // root.
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    {
        // The file's mode stops nobody first.
        StdioChild peer(WIN32_TEST_CHILD, {"peer", path});
        // 5 is ERROR_ACCESS_DENIED, as the child's open reports it.
        EXPECT_EQ(peer.readLine(), "open 5");
    }
    {
        // Past a widened file mode, the credential check refuses the open.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        StdioChild peer(WIN32_TEST_CHILD, {"peer", path});
        EXPECT_EQ(peer.readLine(), "open 5");
    }
    // With FALSE the call only polls: ERROR_IO_INCOMPLETE shows that the connect is still pending
    // after both refusals.
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &connect, &n, FALSE))
        << "a refused peer never reaches the instance";
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // The refusals must not use up the instance: root's open completes the very connect that was
    // pending all along, and the text then crosses from client to server.
    Handle root(openClient(win32::toWide(path)));
    ASSERT_TRUE(root.valid());
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(root.get(), "root");
    EXPECT_EQ(readText(server.get(), 4), "root");
}

// The plugin with the system-only descriptor, run by an ordinary user: its listener claims its
// own first instance, but root talks only to root's servers and is refused before it sends.
TEST_F(Win32Security, ListenerOfAnotherUserClaimsItsNameButRootDoesNotTalkToIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the listener as another user";
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    // The umask can clear bits from the mode given to `mkdir`, so `chmod` sets it exactly. The
    // other user needs write permission here to create its socket file.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/system-only.sock";
    StdioChild listener(WIN32_TEST_CHILD, {"serve-system-only", path});
    ASSERT_TRUE(listener.started());
    EXPECT_EQ(listener.readLine(), "claim 0");
    ASSERT_EQ(listener.readLine(), "listening");
    Handle root(openClient(win32::toWide(path)));
    EXPECT_FALSE(root.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The detail names the owner by number, which tells this refusal from other causes of
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(win32::lastErrorDetail(), "the socket file " + path + " is owned by user 65534");
    root.reset();
    listener.closeInput();
    EXPECT_EQ(listener.readLine(), "no client");
}

// Another user's server where root's plugin looks for its agent, or where it creates its own
// pipe: refused with the owner named, before a byte is sent or a connection made.
TEST_F(Win32Security, ServersOfAnotherUserAreRefusedBeforeAnythingIsSent) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    constexpr uid_t kOther = 4242;  // no account needed
    struct Case {
        const char* label;
        bool fileMadeRoots;  // only the listener's credentials tell whose it is
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // returns 0 on success or the error code.
        DWORD (*attempt)(const std::wstring& name);
        const char* reason;       // with the path inside
        const char* connections;  // what the other user's listener saw
    };
    const auto open = [](const std::wstring& name) -> DWORD {
        Handle h(openClient(name));
        return h.valid() ? 0 : GetLastError();
    };
    const auto wait = [](const std::wstring& name) -> DWORD {
        return WaitNamedPipeW(name.c_str(), 1000) ? 0 : GetLastError();
    };
    const auto create = [](const std::wstring& name) -> DWORD {
        Handle h(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
        return h.valid() ? 0 : GetLastError();
    };
    // When the file's owner already gives the server away, no connection is made. Once the file
    // belongs to root, only a connection can reveal the peer's credentials, so the listener sees
    // one connection but still no bytes.
    const Case cases[] = {
        {"open", false, open, "the socket file %s is owned by user 4242", "connections 0 bytes 0"},
        {"wait", false, wait, "the socket file %s is owned by user 4242", "connections 0 bytes 0"},
        {"create", false, create, "the file %s is owned by user 4242", "connections 0 bytes 0"},
        {"open-by-credentials", true, open, "the server of %s runs as user 4242",
         "connections 1 bytes 0"},
        {"wait-by-credentials", true, wait, "the server of %s runs as user 4242",
         "connections 1 bytes 0"},
    };
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = shared + "/" + c.label + ".sock";
        StdioChild listener(WIN32_TEST_CHILD, {"listen-as", std::to_string(kOther), path});
        ASSERT_EQ(listener.readLine(), "listening");
        if (c.fileMadeRoots) {
            // Done after "listening", when the socket file exists. Root's ownership gets the
            // attempt past the owner check, leaving the credentials to decide.
            ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
        }
        EXPECT_EQ(c.attempt(win32::toWide(path)), DWORD{ERROR_ACCESS_DENIED});
        std::string reason = c.reason;
        // The two characters "%s" are replaced in the string itself; the text is not used as a
        // format.
        reason.replace(reason.find("%s"), 2, path);
        EXPECT_EQ(win32::lastErrorDetail(), reason);
        listener.closeInput();
        EXPECT_EQ(listener.readLine(), c.connections);
    }
}

// Every name a pipe binds besides its socket file, bound first by another user: the pipe is still
// created in a folder only root can write, and root's client reaches root's server.
TEST_F(Win32Security, NamesAnotherUserBindsFirstNeitherBlockNorCapture) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the squatter as another user";
    const std::string folder = root_ + "/private";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::wstring name = win32::toWide(folder + "/agent.sock");
    const std::set<std::string> before = abstractNamesOfThisProcess();
    // The child's mode and user id come first, so the names start at index 2 and their count is
    // `args.size() - 2`: with two names the size is 4 and the child must answer "bound 2".
    std::vector<std::string> args = {"squat", "4242"};
    {
        // A trial pipe reveals which abstract names this path leads to, as those not bound before.
        // It is closed at the end of the block, which frees them for the squatter to bind.
        Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
        ASSERT_TRUE(server.valid()) << GetLastError();
        for (const std::string& n : abstractNamesOfThisProcess()) {
            if (!before.count(n)) args.push_back(n);
        }
    }
    StdioChild squatter(WIN32_TEST_CHILD, args);
    ASSERT_EQ(squatter.readLine(), "bound " + std::to_string(args.size() - 2));

    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(server.valid()) << GetLastError() << " " << win32::lastErrorDetail();
    Handle client(openClient(name));
    ASSERT_TRUE(client.valid()) << GetLastError() << " " << win32::lastErrorDetail();
    Overlapped connect(true);
    // The client is already on the instance, so the call returns FALSE with ERROR_PIPE_CONNECTED,
    // which here means success.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    // An open alone would not tell whose server answered; the text arriving at `server` does.
    writeText(client.get(), "mine");
    EXPECT_EQ(readText(server.get(), 4), "mine");
}

TEST_F(Win32Security, EveryoneDescriptorAdmitsOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = root_ + "/everyone.sock";
    Handle server(createWith(path, L"D:(A;;GA;;;WD)"));
    ASSERT_TRUE(server.valid());
    Overlapped connect(true);
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    // The counterpart of the refused peer: the other user's open succeeds, the pending connect
    // completes, and one byte written by the server lets the child's read end without error.
    StdioChild peer(WIN32_TEST_CHILD, {"peer", path});
    EXPECT_EQ(peer.readLine(), "open 0");
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(server.get(), &connect, &n, TRUE)) << GetLastError();
    writeText(server.get(), "!");
    EXPECT_EQ(peer.readLine(), "read 0");
}

}  // namespace
}  // namespace win32_test
