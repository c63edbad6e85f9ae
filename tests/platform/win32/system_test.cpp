// Error texts, text conversion, host name, processor identifier and procedure lookup.
#ifdef _WIN32
#include <winsock2.h>  // before <windows.h>
#else
#include <unistd.h>
#endif

#include <regex>

#include "tests/support/platform_skips.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

// Checks each text by two routes: win32::errorText gives the bare sentence, FormatMessageW the
// same sentence followed by "\r\n". A change to the table behind one must keep the other in step.
TEST(Win32ErrorText, WindowsEnglishTexts) {
    MDP_SKIP_UNDER_WINE("FormatMessageW gives Wine's own texts");
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {87, "The parameter is incorrect."},
        {109, "The pipe has been ended."},
        {121, "The semaphore timeout period has expired."},
        {123, "The filename, directory name, or volume label syntax is incorrect."},
        {161, "The specified path is invalid."},
        {231, "All pipe instances are busy."},
        {232, "The pipe is being closed."},
        {233, "No process is on the other end of the pipe."},
        {234, "More data is available."},
        {535, "There is a process on other end of the pipe."},
        {536, "Waiting for a process to open the other end of the pipe."},
        {995,
         "The I/O operation has been aborted because of either a thread exit or an application "
         "request."},
        {996, "Overlapped I/O event is not in a signaled state."},
        {997, "Overlapped I/O operation is in progress."},
        {1168, "Element not found."},
        {1336, "The access control list (ACL) structure is invalid."},
        {1337, "The security ID structure is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(win32::errorText(c.code), c.text);
        wchar_t buffer[256];
        // IGNORE_INSERTS leaves placeholders such as %1 alone, which is needed because no
        // arguments are passed. The result n leaves out the terminator; on failure it is 0, so the
        // comparison sees an empty text and fails.
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, c.code, 0, buffer, 256, nullptr);
        EXPECT_EQ(win32::fromWide(std::wstring_view(buffer, n)), std::string(c.text) + "\r\n");
    }
    // A code without a system text falls back to its decimal number.
    EXPECT_EQ(win32::errorText(424242), "winapi error #424242");
}

TEST(Win32ErrorText, FormatMessageBuffers) {
    MDP_SKIP_UNDER_WINE("FormatMessageW gives Wine's own texts");
    wchar_t tiny[4];
    // The sentence for code 2 is far longer than 4 characters, so the call must report 0 and not a
    // shortened text.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, tiny, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    LPWSTR allocated = nullptr;
    // With ALLOCATE_BUFFER the buffer parameter really receives the address of a pointer, hence
    // the cast. The size 0 is then a minimum to allocate, and the caller must release the result
    // with LocalFree.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, 5, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::wstring(allocated, n), L"Access is denied.\r\n");
    LocalFree(allocated);
}

TEST(Win32Text, Utf8AndWideRoundTrip) {
    // The samples cover the empty text and UTF-8 sequences of one, two, three and four bytes.
    const std::string samples[] = {"", "plain", "grüße", "\xe6\x97\xa5\xe6\x9c\xac",
                                   "\xf0\x9f\x98\x80 emoji"};
    for (const std::string& s : samples) EXPECT_EQ(win32::fromWide(win32::toWide(s)), s);
    // U+1F600 takes a surrogate pair where wchar_t has 16 bits and a single element where it has
    // 32.
    EXPECT_EQ(win32::toWide("\xf0\x9f\x98\x80").size(), sizeof(wchar_t) == 2 ? 2u : 1u);
    // The literals are split because a hex escape takes every hex digit that follows: "\xffb"
    // would be read as one escape.
    EXPECT_EQ(win32::toWide("a\xff"
                            "b"),
              L"a\xFFFD"
              L"b");
    // Two bytes of a three-byte sequence give two replacements, one for each byte and not one for
    // the fragment.
    EXPECT_EQ(win32::toWide("\xe6\x97"), L"\xFFFD\xFFFD") << "truncated sequence";
}

// Each byte that begins no well-formed sequence becomes one U+FFFD; decoding goes on after it.
TEST(Win32Text, InvalidUtf8BytesBecomeReplacements) {
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    // The count of U+FFFD equals the count of bad bytes. For example, ED A0 80 would decode to the
    // surrogate D800, so ED is refused, and then A0 and 80 are lone continuations: three in all.
    // F4 90 80 80 would be 0x110000, one past the last code point, and gives four.
    const Case cases[] = {
        {"lone continuation", "a\x80z", L"a\xFFFDz"},
        {"overlong two bytes", "\xc0\x80", L"\xFFFD\xFFFD"},
        {"overlong three bytes", "\xe0\x80\x80", L"\xFFFD\xFFFD\xFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", L"\xFFFD\xFFFD\xFFFD"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"ASCII inside a sequence", "\xe6\x97z", L"\xFFFD\xFFFDz"},
        {"lead at the end", "ab\xc3", L"ab\xFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::toWide(c.utf8), c.wide) << c.name;
    }
}

// A surrogate without its partner, and a wide value past U+10FFFF, becomes U+FFFD.
TEST(Win32Text, UnpairedSurrogatesBecomeReplacements) {
    struct Case {
        const char* name;
        std::wstring wide;
        std::string utf8;
    };
    // Values are built with wchar_t(...) because a lone surrogate cannot be written as a universal
    // character name. The last case is the valid one: D83D and DE00 combine as 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and this must hold even where wchar_t has 32 bits.
    const Case cases[] = {
        {"high at the end", std::wstring{L'a', wchar_t(0xD83D)}, "a\xef\xbf\xbd"},
        {"high before a letter", std::wstring{wchar_t(0xD83D), L'b'},
         "\xef\xbf\xbd"
         "b"},
        {"low alone", std::wstring{wchar_t(0xDE00), L'c'},
         "\xef\xbf\xbd"
         "c"},
        {"low before high", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)},
         "\xef\xbf\xbd\xef\xbf\xbd"},
        {"pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::fromWide(c.wide), c.utf8) << c.name;
    }
    // A 16-bit wchar_t cannot hold 0x110000; the cast would cut it to 0 and test something else.
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(win32::fromWide(std::wstring{wchar_t(0x110000)}), "\xef\xbf\xbd");
    }
}

// The host name from the sockets library, which does not ask GetComputerNameExW.
std::string socketsHostName() {
    // Zero-filled, and gethostname is told one byte less than the size, so the text is terminated
    // even if the name fills the space.
    char host[256] = {};
#ifdef _WIN32
    WSADATA data;
    // Winsock must be started before gethostname will work, and a successful start needs its
    // matching WSACleanup.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
    const int result = gethostname(host, sizeof(host) - 1);
    WSACleanup();
#else
    const int result = gethostname(host, sizeof(host) - 1);
#endif
    // Failure becomes an empty text, which the test below refuses before it compares anything.
    return result == 0 ? host : "";
}

// Walks through the three answers of the call. With the host "box.lan" the expected name is "box":
// no buffer fails and sets size to 4, terminator included; a buffer size of 3 fails and is raised
// to 4; 4 succeeds and sets size to 3, terminator left out.
TEST(Win32ComputerName, SizeDanceAndTheHostName) {
    const std::string host = socketsHostName();
    ASSERT_FALSE(host.empty());
    std::string expected = host;
    // Only the first label counts. Without a dot, find gives npos and substr keeps the whole name.
    expected = expected.substr(0, expected.find('.'));
    DWORD size = 0;
    EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, expected.size() + 1);
    std::wstring buffer(size, L'\0');
    // One too few: room for the name but not for its terminator.
    DWORD small = size - 1;
    EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &small));
    EXPECT_EQ(small, size);
    ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size));
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(win32::fromWide(std::wstring_view(buffer.data(), size)), expected);
}

// Asks for the length first, then for the text. The first result counts the terminator and the
// second does not, hence needed - 1. A variable that is not set gives an empty text.
std::string processorIdentifier() {
    const DWORD needed = GetEnvironmentVariableW(L"PROCESSOR_IDENTIFIER", nullptr, 0);
    if (needed == 0) return {};
    std::wstring buffer(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"PROCESSOR_IDENTIFIER", buffer.data(), needed);
    EXPECT_EQ(n, needed - 1);
    return win32::fromWide(std::wstring_view(buffer.data(), n));
}

TEST(Win32ProcessorIdentifier, VariableWhenSetElseBuiltFromTheProcessor) {
    // The last part is the vendor name of exactly 12 letters, such as GenuineIntel or
    // AuthenticAMD.
    const std::regex windowsForm(
        "(Intel64|AMD64) Family [0-9]+ Model [0-9]+ Stepping [0-9]+, [A-Za-z]{12}");
    const char* saved = std::getenv("PROCESSOR_IDENTIFIER");
    // Copied at once, because changing the environment may invalidate the pointer from getenv.
    // Afterwards saved serves only to tell whether the variable was set.
    const std::string restore = saved ? saved : "";
#ifdef _WIN32
    // The system fills the variable for every process.
    EXPECT_TRUE(std::regex_match(processorIdentifier(), windowsForm)) << processorIdentifier();
#endif
    // A fixed text shows that a set variable is returned as it stands, whatever processor runs the
    // test.
    testsupport::setEnv("PROCESSOR_IDENTIFIER",
                        "AMD64 Family 23 Model 49 Stepping 0, AuthenticAMD");
    EXPECT_EQ(processorIdentifier(), "AMD64 Family 23 Model 49 Stepping 0, AuthenticAMD");
#if !defined(_WIN32) && defined(__x86_64__)
    // The emulation builds the same text from the processor when the variable is not set.
    testsupport::unsetEnv("PROCESSOR_IDENTIFIER");
    EXPECT_TRUE(std::regex_match(processorIdentifier(), windowsForm)) << processorIdentifier();
#endif
    // The environment belongs to the whole process, so later tests must find it as it was,
    // including the case of not being set.
    if (saved) {
        testsupport::setEnv("PROCESSOR_IDENTIFIER", restore.c_str());
    } else {
        testsupport::unsetEnv("PROCESSOR_IDENTIFIER");
    }
    EXPECT_EQ(GetEnvironmentVariableW(L"MDP_SURELY_NOT_SET_ANYWHERE", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Win32Modules, ProceduresAreFoundByName) {
    HMODULE kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(kernel32, nullptr);
    // Module names ignore case, and loading a module again yields the same handle.
    EXPECT_EQ(LoadLibraryW(L"KERNEL32.DLL"), kernel32);
    const FARPROC cancel = GetProcAddress(kernel32, "CancelIoEx");
    // The lookup must lead to the very function that a direct call uses. Both sides become void*
    // because their function types differ.
    EXPECT_EQ(reinterpret_cast<void*>(cancel), reinterpret_cast<void*>(&CancelIoEx));

    EXPECT_NE(GetProcAddress(kernel32, "CancelIo"), nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "NoSuchProcedure"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(L"nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    HMODULE advapi32 = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_NE(GetProcAddress(advapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorW"),
              nullptr);
    HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto begin = reinterpret_cast<MMRESULT(WINAPI*)(UINT)>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    ASSERT_NE(begin, nullptr);
    // Calls through the looked-up pointer, which shows that it is usable and not merely non-null.
    EXPECT_EQ(begin(1), static_cast<MMRESULT>(TIMERR_NOERROR));
}

}  // namespace
}  // namespace win32_test
