/*
 * Reads files by position and replaces small ones through POSIX calls. File::open wraps the
 * descriptor in a PosixFile, which owns it and keeps the path for error texts only, so its reads
 * stay with the same file after a rename. statPath asks by path instead, and comparing its id with
 * that of the open file tells whether the path now leads elsewhere.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/watch/watch.hpp"

namespace watch {
namespace {

base::Error systemError(std::string_view op, const std::string& path, int code) {
    return base::newError(std::string(op) + " " + path + ": " + std::strerror(code));
}

FileInfo infoOf(const struct stat& st) {
    // Device and inode name the file together, as an inode number may repeat on another device.
    return FileInfo{FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                    static_cast<uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

class PosixFile final : public File {
  public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFile() override { ::close(fd_); }

    base::Result<FileInfo> info() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return systemError("stat", path_, errno);
        return infoOf(st);
    }

    base::Result<size_t> readAt(uint64_t offset, char* buffer, size_t size) override {
        // pread leaves the descriptor's position alone, so a read depends only on its offset. One
        // interrupted by a signal is started again.
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return systemError("read", path_, errno);
        }
    }

    intptr_t nativeHandle() const override { return fd_; }

  private:
    int fd_;
    std::string path_;
};

// The bytes are with the system once written: a process that dies after the rename leaves the
// new content behind. Not synced to the disk: that would cost milliseconds per call, and a
// state lost to a power cut only means lines sent again, never lines lost.
base::Error finishTemporary(int fd, const std::string& path) {
    return ::close(fd) != 0 ? systemError("close", path, errno) : base::Error();
}

}  // namespace

base::Result<std::optional<FileInfo>> statPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::optional<FileInfo>(infoOf(st));
    // A path that runs through something other than a folder has no file either, so it is no
    // error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileInfo>();
    return systemError("stat", path, errno);
}

base::Result<std::unique_ptr<File>> File::open(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return systemError("open", path, errno);
    // From here the object owns the descriptor, so the error returns below close it.
    auto file = std::make_unique<PosixFile>(fd, path);
    auto info = file->info();
    if (!info.ok()) return info.error();
    // A read-only open of a directory succeeds on POSIX systems, so it is turned away by its type.
    if (info->directory) return systemError("open", path, EISDIR);
    return std::unique_ptr<File>(std::move(file));
}

base::Error replaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return systemError("create", temporary, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the reason is saved first.
            const int code = errno;
            ::close(fd);
            return systemError("write", temporary, code);
        }
        // write may take fewer bytes than asked; the loop goes on with the rest.
        done += static_cast<size_t>(n);
    }
    if (base::Error failed = finishTemporary(fd, temporary)) return failed;
    // The rename comes last: a failure before it leaves the old file at path untouched.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return systemError("rename", path, errno);
    }
    return {};
}

}  // namespace watch
