#include "platform/win32/posix/detail/names.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/posix/detail/case_fold.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"

namespace win32::posix::detail {
namespace {

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

enum class DirKind { System, User, Test };

struct Namespace {
    std::mutex mu;
    std::optional<std::string> dir;
    DirKind kind = DirKind::System;
};

Namespace& ns() {
    static auto* n = new Namespace;
    return *n;
}

bool rootsDirectory(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

// Root always uses the shared directory, which only root can create in /run. Another user
// uses it when it exists and is root's, else a directory of its own that nobody else can
// plant for it; two users then meet only through the shared one.
void chooseLocked(Namespace& n) {
    if (n.dir) return;
    if (geteuid() == 0 || rootsDirectory(kSystemPipeDirectory)) {
        n.dir = kSystemPipeDirectory;
        n.kind = DirKind::System;
    } else {
        n.dir = kUserPipeDirectoryPrefix + std::to_string(geteuid());
        n.kind = DirKind::User;
    }
}

// mkdir with exactly this mode (past the umask); false on failure other than "exists".
bool makeDirectory(const std::string& dir, mode_t mode) {
    if (mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;
    chmod(dir.c_str(), mode);
    return true;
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

// Who may own the directory: root for the shared one, the user for its own, either for one a
// test chose. Others may add names to it only where the sticky bit keeps them from removing or
// replacing ours, and never to a user's own.
DWORD trustDirectory(DirKind kind, const std::string& dir, const struct stat& st) {
    const uid_t self = geteuid();
    bool owner = false;
    switch (kind) {
        case DirKind::System:
            owner = st.st_uid == 0;
            break;
        case DirKind::User:
            owner = st.st_uid == self;
            break;
        case DirKind::Test:
            owner = st.st_uid == 0 || st.st_uid == self;
            break;
    }
    if (!S_ISDIR(st.st_mode)) {
        noteReason("the pipe folder " + dir + " is no folder");
        return ERROR_ACCESS_DENIED;
    }
    if (!owner) {
        noteReason("the pipe folder " + dir + " is owned by user " + std::to_string(st.st_uid));
        return ERROR_ACCESS_DENIED;
    }
    const bool writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (writableByOthers && (kind == DirKind::User || !(st.st_mode & S_ISVTX))) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        noteReason("the pipe folder " + dir + " is open to other users (mode " + mode + ")");
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

void chosen(DirKind& kind, std::string& dir) {
    Namespace& n = ns();
    std::lock_guard lock(n.mu);
    chooseLocked(n);
    kind = n.kind;
    dir = *n.dir;
}

}  // namespace

std::string pipeDirectory() {
    Namespace& n = ns();
    std::lock_guard lock(n.mu);
    chooseLocked(n);
    return *n.dir;
}

std::string setPipeDirectory(std::string directory) {
    Namespace& n = ns();
    std::lock_guard lock(n.mu);
    chooseLocked(n);
    std::string previous = *n.dir;
    n.dir = std::move(directory);
    n.kind = DirKind::Test;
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
    DirKind kind;
    std::string dir;
    chosen(kind, dir);
    const bool open = kind != DirKind::User;  // shared: sticky and open to all, like /tmp
    if (!makeDirectory(dir, open ? 01777 : 0700)) return errnoToError(errno);
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return errnoToError(errno);
    // A directory planted by another user could swap our sockets: refuse it.
    return trustDirectory(kind, dir, st);
}

DWORD checkPipeDirectory() {
    DirKind kind;
    std::string dir;
    chosen(kind, dir);
    struct stat st {};
    // A missing directory holds no pipe: the client finds none there.
    if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? ERROR_SUCCESS : errnoToError(errno);
    return trustDirectory(kind, dir, st);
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
