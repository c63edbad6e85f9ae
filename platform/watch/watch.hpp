// Following a file that other programs append to, rename and replace: reading it by position,
// telling one file from another behind the same path, waiting for changes without polling,
// and replacing a small file atomically.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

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
    // The system's descriptor (handle on Windows), for watching this very file.
    virtual intptr_t nativeHandle() const = 0;
};

// A name in a folder: where the path, or what it leads to, is.
struct Place {
    std::string folder;
    std::string name;
    friend bool operator==(const Place&, const Place&) = default;
};

// The path's own place, then, while it is a symbolic link, the place it leads to (a few links
// deep at most). Neither needs to exist.
std::vector<Place> placesOf(const std::string& path);

// The paths of the files in the folders of placesOf(path): where a file renamed away from the
// path is found again.
std::vector<std::string> filesBeside(const std::string& path);

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so a reader (and
// the next run after a crash of this process) finds the old content or the new, never a mix or
// nothing. Not synced to the disk: after a power cut the file may hold older content. Errors
// read "<operation> <path>: <reason>", like every error of this module.
base::Error replaceFile(const std::string& path, const std::string& bytes);

// Wakes a waiting thread when the file at a path may have changed: a name appearing, moving or
// going at the path (and, for a symbolic link, at what it leads to), or a write to one of the
// files being read. Writes to other files in the folder wake nothing. Costs nothing while
// nothing changes, except while a folder cannot be watched (missing, removed): it is then
// looked at again once per `kPollPeriod` until it can be.
class Watcher {
  public:
    static constexpr std::chrono::milliseconds kPollPeriod{1000};

    static base::Result<std::unique_ptr<Watcher>> create(const std::string& path);
    virtual ~Watcher() = default;

    // Watches an open file for writes and size changes; the key ends that watch.
    virtual int watchFile(const File& file) = 0;
    virtual void unwatchFile(int key) = 0;
    // Watches the folders again for what the path leads to now (after a change at the path).
    virtual void refresh() = 0;
    // True while a folder could not be watched and is polled instead.
    virtual bool polling() const = 0;

    // Returns once a change happened since the previous wait returned (at once if one did), wake
    // was called, or `timeout` passed (false then).
    virtual bool wait(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Ends the current or the next wait; callable from any thread.
    virtual void wake() = 0;
    // How many times a wait was woken by the system, relevant or not.
    virtual uint64_t wakeups() const = 0;
};

}  // namespace watch
