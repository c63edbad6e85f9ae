/*
 * Reads, identifies and replaces files through Win32 calls, with paths turned into wide text for
 * each. statPath and File::open both go through openShared and infoOf, so an id taken by path can
 * be compared with that of an open file. A WindowsFile owns its handle and keeps the path for
 * error texts only. replaceFile works on a handle of its own, which it closes before moving the
 * finished file over the path.
 */
#include <windows.h>

#include "platform/watch/watch.hpp"
#include "platform/win32/text.hpp"

namespace watch {
namespace {

base::Error systemError(std::string_view op, const std::string& path, DWORD code) {
    return base::newError(std::string(op) + " " + path + ": " + win32::errorText(code));
}

// Shared for reading, writing and deleting, so writers can still append, rename and delete.
HANDLE openShared(const std::string& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened at all, so that callers can
    // see that it is one.
    return CreateFileW(win32::toWide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

base::Result<FileInfo> infoOf(HANDLE h, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return systemError("stat", path, GetLastError());
    // Index and size come in 32-bit halves: high 1 and low 5 make 4294967301.
    return FileInfo{FileId{info.dwVolumeSerialNumber,
                           (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
                    (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

class WindowsFile final : public File {
  public:
    WindowsFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~WindowsFile() override { CloseHandle(h_); }

    base::Result<FileInfo> info() override { return infoOf(h_, path_); }

    base::Result<size_t> readAt(uint64_t offset, char* buffer, size_t size) override {
        // The OVERLAPPED only carries the offset: the handle was opened without
        // FILE_FLAG_OVERLAPPED, so the call returns when the read is done. Offset 0x100000010
        // splits into high 1 and low 0x10.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!ReadFile(h_, buffer, static_cast<DWORD>(size), &n, &at)) {
            const DWORD code = GetLastError();
            // With an explicit offset, a read starting at or past the end fails with this code,
            // which is the normal end of the file here.
            if (code == ERROR_HANDLE_EOF) return size_t{0};
            return systemError("read", path_, code);
        }
        return static_cast<size_t>(n);
    }

    intptr_t nativeHandle() const override { return reinterpret_cast<intptr_t>(h_); }

  private:
    HANDLE h_;
    std::string path_;
};

}  // namespace

base::Result<std::optional<FileInfo>> statPath(const std::string& path) {
    // Access 0 asks for attributes alone, so it works even while another program has the file open
    // without sharing reads.
    HANDLE h = openShared(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The second code means a folder on the way is missing; both count as no file.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return std::optional<FileInfo>();
        }
        return systemError("stat", path, code);
    }
    auto info = infoOf(h, path);
    // Closed before the result is checked, so that both returns below leave no handle open.
    CloseHandle(h);
    if (!info.ok()) return info.error();
    return std::optional<FileInfo>(info.value());
}

base::Result<std::unique_ptr<File>> File::open(const std::string& path) {
    HANDLE h = openShared(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
    // The object owns the handle from here and closes it on the error returns.
    auto file = std::make_unique<WindowsFile>(h, path);
    auto info = file->info();
    if (!info.ok()) return info.error();
    if (info->directory) return base::newError("open " + path + ": is a directory");
    return std::unique_ptr<File>(std::move(file));
}

base::Error replaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    HANDLE h = CreateFileW(win32::toWide(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return systemError("create", temporary, GetLastError());
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Taken before CloseHandle, which may set another code.
    const DWORD code = GetLastError();
    // The move needs the handle closed: it was opened without FILE_SHARE_DELETE, so renaming the
    // file under it would fail.
    CloseHandle(h);
    if (!ok || written != bytes.size()) return systemError("write", temporary, code);
    if (!MoveFileExW(win32::toWide(temporary).c_str(), win32::toWide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        return systemError("rename", path, GetLastError());
    }
    return {};
}

}  // namespace watch
