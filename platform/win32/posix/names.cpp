#include "platform/win32/posix/detail/names.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/win32/posix/detail/case_fold.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"

namespace win32::posix::detail {
namespace {

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

std::mutex& dirMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& dirValue() {
    static auto* d = new std::string(kDefaultPipeDirectory);
    return *d;
}

wchar_t foldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
}

bool hasPrefix(std::wstring_view name) {
    if (name.size() < kPipePrefix.size()) return false;
    for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
        if (foldAscii(name[i]) != kPipePrefix[i]) return false;
    }
    return true;
}

// No component may step out of its directory; controls and NUL never reach a file name.
bool safeComponents(std::wstring_view text, wchar_t separator) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::wstring_view part = text.substr(start, end - start);
        if (part == L"." || part == L"..") return false;
        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string pipeDirectory() {
    std::lock_guard lock(dirMutex());
    return dirValue();
}

std::string setPipeDirectory(std::string directory) {
    std::lock_guard lock(dirMutex());
    std::string previous = dirValue();
    dirValue() = std::move(directory);
    return previous;
}

std::optional<std::string> socketPathFor(LPCWSTR name, bool* inNamespace) {
    if (name == nullptr) return std::nullopt;
    const std::wstring_view text(name);
    std::string path;
    if (hasPrefix(text)) {
        std::wstring rest(text.substr(kPipePrefix.size()));
        if (rest.empty() || rest.find(L'/') != std::wstring::npos) return std::nullopt;
        if (!safeComponents(rest, L'\\')) return std::nullopt;
        for (wchar_t& c : rest) {  // pipe names are case-insensitive in every script
            c = static_cast<wchar_t>(foldCase(static_cast<char32_t>(c)));
        }
        path = pipeDirectory() + "/" + fromWide(rest);
        if (inNamespace) *inNamespace = true;
    } else if (!text.empty() && text[0] == L'/') {
        if (!safeComponents(text, L'/')) return std::nullopt;
        path = fromWide(text);
        if (inNamespace) *inNamespace = false;
    } else {
        return std::nullopt;
    }
    if (path.size() > kMaxSocketPath) return std::nullopt;
    return path;
}

DWORD ensurePipeDirectory() {
    const std::string dir = pipeDirectory();
    if (mkdir(dir.c_str(), 01777) == 0) {
        chmod(dir.c_str(), 01777);  // past the umask: every user creates pipes here
    } else if (errno != EEXIST) {
        return errnoToError(errno);
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return errnoToError(errno);
    // A directory planted by another user could swap our sockets: refuse it.
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

}  // namespace win32::posix::detail

namespace win32::posix::testing {

std::string setPipeNamespaceDirectory(const std::string& directory) {
    return detail::setPipeDirectory(directory);
}

std::string pipeSocketPath(const std::wstring& name) {
    return detail::socketPathFor(name.c_str()).value_or(std::string());
}

}  // namespace win32::posix::testing
