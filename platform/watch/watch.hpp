// Following a file that other programs append to, rename and replace: reading it by position,
// telling one file from another behind the same path, waiting for changes without polling,
// and replacing a small file atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace watch {

// Why a call failed, in the system's words: "<operation> <path>: <reason>".
struct Failure {
    std::string text;
};

// A call's value, or why it failed.
template <class T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.text)) {}

    bool ok() const { return value_.has_value(); }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const std::string& error() const { return error_; }

  private:
    std::optional<T> value_;
    std::string error_;
};

// Names one file whatever path leads to it: its volume (device) and its number there.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
    FileId id;
    uint64_t size = 0;
    bool directory = false;
};

// What is at `path` now; nothing when no file is there.
Result<std::optional<FileInfo>> statPath(const std::string& path);

// A file open for reading that writers may still append to, rename or delete.
class File {
  public:
    // Fails for a missing file as for any other; a directory is refused.
    static Result<std::unique_ptr<File>> open(const std::string& path);
    virtual ~File() = default;

    virtual Result<FileInfo> info() = 0;
    // Reads up to `size` bytes at `offset`; 0 at the end of the file.
    virtual Result<size_t> readAt(uint64_t offset, char* buffer, size_t size) = 0;
};

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so a reader (and
// the next run after a crash of this process) finds the old content or the new, never a mix or
// nothing. Not synced to the disk: after a power cut the file may hold older content. Returns
// why it failed, or "".
std::string replaceFile(const std::string& path, const std::string& bytes);

// Wakes a waiting thread when the file at a path may have changed: written, truncated, created,
// renamed or removed. Costs nothing while nothing changes.
class Watcher {
  public:
    // Watches the directory that holds `path` (which must exist) and the file if it exists.
    static Result<std::unique_ptr<Watcher>> create(const std::string& path);
    virtual ~Watcher() = default;

    // Also watches the file now at the path (after it was created or replaced).
    virtual void rearm() = 0;
    // Returns once a change happened since the previous wait returned (at once if one did),
    // or wake was called.
    virtual void wait() = 0;
    // Ends the current or the next wait; callable from any thread.
    virtual void wake() = 0;
};

}  // namespace watch
