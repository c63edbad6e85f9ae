#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"

namespace logger {

struct RotatingFileOptions {
    std::string FileName;
    int64_t MaxSizeBytes = 0;
    int MaxBackups = 0;  // zero or less: keep every rotated file
    int MaxAgeDays = 0;  // zero or less: no age limit
    bool LocalTime = false;
    bool Compress = false;
    // The clock that names rotated files and ages them; the system clock when empty.
    std::function<base::Time()> Now;
    // Told once of a backup that a rotation leaves uncompressed because its disk has no room
    // for the compressed copy; called after the write that rotated, outside the file's lock,
    // so it may write to this file.
    std::function<void(const base::Error&)> OnKeptUncompressed = nullptr;
};

// A log file that is rotated before a write would take it past its maximum size. Rotated
// files are named "<name>-<time>.<ext>" with the time to the millisecond, gzip-compressed
// and pruned by count and age on a background thread that sleeps while there is no work.
// The file is opened on the first write; every write is appended whole, under a lock. A
// write cut short (a full disk) is ended with a line end before the next one, also when the
// next comes from another process; a backup is compressed only while its disk has room for
// it, else kept as it is.
class RotatingFile : public base::WriteCloser {
  public:
    explicit RotatingFile(RotatingFileOptions options);
    ~RotatingFile() override;
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    base::IoResult Write(std::span<const char> buffer) override;
    // Closes the file; a later write opens it again.
    base::Error Close() override;
    // Blocks until pending compression and clean-up are done.
    void waitIdle();
    // As waitIdle, for at most `bound`; false when work was still going on.
    bool waitIdleFor(base::Duration bound);

    const std::string& fileName() const { return options_.FileName; }

  private:
    base::IoResult writeLocked(std::span<const char> buffer, base::Error& kept);
    base::Error openExistingOrNew(size_t writeLength, base::Error& kept);
    // Starts a new file; the old one, if any, becomes the backup named in `backup`.
    base::Error openNew(std::string* backup = nullptr);
    // `kept`: why the backup it makes stays uncompressed, if it does.
    base::Error rotate(base::Error& kept);
    void closeFile();
    void requestMill();
    void millLoop();
    void millRunOnce();
    std::string backupName(base::Time at) const;

    RotatingFileOptions options_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    bool cut_ = false;  // the file ends inside a record

    std::mutex millMutex_;
    std::condition_variable millWake_;
    std::condition_variable millIdle_;
    bool millRequested_ = false;
    bool millBusy_ = false;
    bool millStop_ = false;
    std::thread mill_;
};

}  // namespace logger
