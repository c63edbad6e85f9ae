// Following a file that other programs append to, rename and replace: reading it by position,
// telling one file from another behind the same path, waiting for changes without polling,
// and replacing a small file atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime/base/error.hpp"
#include "common/runtime/base/result.hpp"

namespace watch {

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
base::Result<std::optional<FileInfo>> statPath(const std::string& path);

// A file open for reading that writers may still append to, rename or delete.
class File {
  public:
    // Fails for a missing file as for any other; a directory is refused.
    static base::Result<std::unique_ptr<File>> open(const std::string& path);
    virtual ~File() = default;

    virtual base::Result<FileInfo> info() = 0;
    // Reads up to `size` bytes at `offset`; 0 at the end of the file.
    virtual base::Result<size_t> readAt(uint64_t offset, char* buffer, size_t size) = 0;
};

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so a reader (and
// the next run after a crash of this process) finds the old content or the new, never a mix or
// nothing. Not synced to the disk: after a power cut the file may hold older content.
base::Error replaceFile(const std::string& path, const std::string& bytes);

// Wakes a waiting thread when the file at a path may have changed: written, truncated, created,
// renamed or removed. Costs nothing while nothing changes.
class Watcher {
  public:
    // Watches the directory that holds `path` (which must exist) and the file if it exists.
    static base::Result<std::unique_ptr<Watcher>> create(const std::string& path);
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
