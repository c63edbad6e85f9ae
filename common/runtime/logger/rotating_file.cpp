#include "common/runtime/logger/rotating_file.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/runtime/base/format.hpp"
#include "platform/system/stdio.hpp"

namespace logger {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompressSuffix = ".gz";

base::Error fsError(std::string_view what, const std::string& path, const std::error_code& ec) {
    return base::newError(base::format("%s %s: %s", what, path, ec.message()));
}

base::Error errnoError(std::string_view what, const std::string& path) {
    return base::newError(base::format("%s %s: %s", what, path, std::strerror(errno)));
}

// Reads the time back out of a rotated name's middle part, and the counter that follows it
// when several rotations fell in one millisecond; false when it is not one.
bool parseBackupTime(std::string_view s, int64_t& unixMillis, int64_t& counter) {
    counter = 0;
    if (s.size() > 24 && s[23] == '-') {
        const std::string_view digits = s.substr(24);
        if (digits.size() > 9 || digits.front() == '0') return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            counter = counter * 10 + (c - '0');
        }
        s = s.substr(0, 23);
    }
    return base::parseFileNameTime(s, unixMillis);
}

// Why a backup is not to be compressed now: its disk has less room than the backup takes,
// so the compressed copy might fill it and fail; no error when there is room or it is unknown.
base::Error noRoomToCompress(const fs::path& backup) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(backup, ec);
    if (ec) return {};
    const fs::space_info space =
        fs::space(backup.has_parent_path() ? backup.parent_path() : fs::path("."), ec);
    if (ec || space.available >= size) return {};
    return base::newError(base::format("compress %s: not enough space: %d bytes free, %d needed",
                                       sys::pathToUTF8(backup), space.available, size));
}

// Whether a file ends inside a line: it was cut short while being written.
bool endsInsideALine(const std::string& path) {
    std::ifstream in(sys::pathFromUTF8(path), std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return false;
    in.seekg(-1, std::ios::end);
    char last = '\n';
    in.get(last);
    return last != '\n';
}

// Writes what `in` holds to `out` as one gzip member, the form gzip and zcat read.
bool gzipStream(std::istream& in, std::FILE* out) {
    z_stream zs{};
    // 15 + 16: the largest window, inside a gzip header and trailer.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return false;
    }
    std::vector<char> input(64 * 1024);
    std::vector<char> output(64 * 1024);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        if (in.bad()) {
            ok = false;
            break;
        }
        zs.next_in = reinterpret_cast<Bytef*>(input.data());
        zs.avail_in = static_cast<uInt>(in.gcount());
        flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(output.data());
            zs.avail_out = static_cast<uInt>(output.size());
            deflate(&zs, flush);  // cannot fail on a stream set up above with room to write
            const size_t produced = output.size() - zs.avail_out;
            if (std::fwrite(output.data(), 1, produced, out) != produced) ok = false;
        } while (ok && zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return ok;
}

base::Error compressFile(const fs::path& source, const fs::path& target) {
    const std::string sourceName = sys::pathToUTF8(source);
    const std::string targetName = sys::pathToUTF8(target);
    std::ifstream in(source, std::ios::binary);
    if (!in) return base::newError(base::format("open %s: %s", sourceName, std::strerror(errno)));
    std::FILE* out = sys::openFile(targetName, "wb");
    if (out == nullptr) return base::newError(base::format("create %s", targetName));
    bool ok = gzipStream(in, out);
    if (std::fclose(out) != 0) ok = false;
    in.close();
    std::error_code ec;
    if (!ok) {
        fs::remove(target, ec);
        return base::newError(base::format("compress %s", sourceName));
    }
    fs::remove(source, ec);
    if (ec) return fsError("remove", sourceName, ec);
    return {};
}

// A rotated file of the log, compressed or not, with the time and counter of its name.
struct Backup {
    fs::path path;
    std::string name;
    int64_t unixMillis;
    int64_t counter;
};

// The log's rotated files, "<stem>-<time>[-<counter>]<ext>[.gz]", in the order the folder
// lists them.
std::vector<Backup> findBackups(const fs::path& log) {
    const std::string ext = sys::pathToUTF8(log.extension());
    const std::string prefix = sys::pathToUTF8(log.stem()) + "-";
    const fs::path dir = log.has_parent_path() ? log.parent_path() : fs::path(".");
    std::vector<Backup> backups;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = sys::pathToUTF8(entry.path().filename());
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::string_view rest = std::string_view(name).substr(prefix.size());
        if (rest.ends_with(kCompressSuffix)) rest.remove_suffix(kCompressSuffix.size());
        if (!rest.ends_with(ext)) continue;
        rest.remove_suffix(ext.size());
        int64_t millis = 0;
        int64_t counter = 0;
        if (!parseBackupTime(rest, millis, counter)) continue;
        backups.push_back({entry.path(), name, millis, counter});
    }
    return backups;
}

// Now, read the way the names were written, so that it compares with them.
int64_t nowAsNamed(const RotatingFileOptions& options) {
    const base::Time at = options.Now();
    const base::Timestamp t = options.LocalTime ? base::localTimestamp(at) : base::utcTimestamp(at);
    int64_t now = 0;
    base::parseFileNameTime(base::formatFileNameTime(t), now);
    return now;
}

// Newest first; within one millisecond the higher counter is the later rotation. A backup
// dated after now was named under a clock that ran ahead: it counts as older than every
// other, so that it never pushes out a backup made since.
void sortNewestFirst(std::vector<Backup>& backups, int64_t now) {
    std::sort(backups.begin(), backups.end(), [now](const Backup& a, const Backup& b) {
        const bool aAhead = a.unixMillis > now, bAhead = b.unixMillis > now;
        if (aAhead != bAhead) return bAhead;
        return a.unixMillis != b.unixMillis ? a.unixMillis > b.unixMillis : a.counter > b.counter;
    });
}

// The newest `maxBackups` backups of a list sorted newest first; the others go to `remove`.
// A file and its compressed copy count as one backup.
std::vector<Backup> keepNewest(const std::vector<Backup>& backups, size_t maxBackups,
                               std::vector<fs::path>& remove) {
    std::vector<Backup> keep;
    std::vector<std::string> seen;
    for (const Backup& b : backups) {
        std::string base = b.name;
        if (std::string_view(base).ends_with(kCompressSuffix)) {
            base.resize(base.size() - kCompressSuffix.size());
        }
        if (std::find(seen.begin(), seen.end(), base) == seen.end()) seen.push_back(base);
        if (seen.size() > maxBackups) {
            remove.push_back(b.path);
        } else {
            keep.push_back(b);
        }
    }
    return keep;
}

// The backups dated at or after `cutoff`; the older ones go to `remove`.
std::vector<Backup> keepYoungerThan(const std::vector<Backup>& backups, int64_t cutoff,
                                    std::vector<fs::path>& remove) {
    std::vector<Backup> keep;
    for (const Backup& b : backups) {
        if (b.unixMillis < cutoff) {
            remove.push_back(b.path);
        } else {
            keep.push_back(b);
        }
    }
    return keep;
}

void compressBackups(const std::vector<Backup>& backups) {
    for (const Backup& b : backups) {
        if (std::string_view(b.name).ends_with(kCompressSuffix)) continue;
        // No attempt that would fill the disk and fail, at every start again.
        if (noRoomToCompress(b.path)) continue;
        fs::path target = b.path;
        target += kCompressSuffix;
        // A backup that cannot be compressed stays as it is, and is tried again next time.
        std::ignore = compressFile(b.path, target);
    }
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options) : options_(std::move(options)) {
    if (!options_.Now) options_.Now = [] { return base::Clock::now(); };
}

RotatingFile::~RotatingFile() {
    {
        std::lock_guard lock(mutex_);
        closeFile();
    }
    {
        std::lock_guard lock(millMutex_);
        millStop_ = true;
    }
    millWake_.notify_all();
    if (mill_.joinable()) mill_.join();
}

base::IoResult RotatingFile::Write(std::span<const char> buffer) {
    base::Error kept;
    base::IoResult result;
    {
        std::lock_guard lock(mutex_);
        result = writeLocked(buffer, kept);
    }
    if (kept && options_.OnKeptUncompressed) options_.OnKeptUncompressed(kept);
    return result;
}

base::IoResult RotatingFile::writeLocked(std::span<const char> buffer, base::Error& kept) {
    const auto length = static_cast<int64_t>(buffer.size());
    if (length > options_.MaxSizeBytes) {
        return {0, base::errorf("write length %d exceeds maximum file size %d", length,
                                options_.MaxSizeBytes)};
    }
    if (file_ == nullptr) {
        if (base::Error err = openExistingOrNew(buffer.size(), kept)) return {0, err};
    }
    if (size_ + (cut_ ? 1 : 0) + length > options_.MaxSizeBytes) {
        if (base::Error err = rotate(kept)) return {0, err};
    }
    if (cut_) {
        // The record before was cut short: end it, so that this one is a line of its own.
        if (std::fwrite("\n", 1, 1, file_) != 1) {
            std::clearerr(file_);
            return {0, errnoError("write", options_.FileName)};
        }
        ++size_;
        cut_ = false;
    }
    const size_t n = std::fwrite(buffer.data(), 1, buffer.size(), file_);
    size_ += static_cast<int64_t>(n);
    if (n != buffer.size()) {
        base::Error err = errnoError("write", options_.FileName);
        std::clearerr(file_);
        cut_ = n > 0 && buffer[n - 1] != '\n';
        return {n, err};
    }
    return {n, {}};
}

base::Error RotatingFile::Close() {
    std::lock_guard lock(mutex_);
    closeFile();
    return {};
}

void RotatingFile::closeFile() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

base::Error RotatingFile::openExistingOrNew(size_t writeLength, base::Error& kept) {
    requestMill();
    std::error_code ec;
    const auto size = fs::file_size(sys::pathFromUTF8(options_.FileName), ec);
    if (ec) return openNew();
    if (static_cast<int64_t>(size + writeLength) >= options_.MaxSizeBytes) return rotate(kept);
    std::FILE* f = sys::openFile(options_.FileName, "ab");
    if (f == nullptr) return openNew();
    std::setvbuf(f, nullptr, _IONBF, 0);
    file_ = f;
    size_ = static_cast<int64_t>(size);
    // An earlier process may have been cut short in its last record.
    cut_ = endsInsideALine(options_.FileName);
    return {};
}

base::Error RotatingFile::openNew(std::string* backup) {
    const fs::path path = sys::pathFromUTF8(options_.FileName);
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fsError("can't make directories for new logfile", options_.FileName, ec);
    }
    if (fs::exists(path, ec)) {
        const std::string renamed = backupName(options_.Now());
        fs::rename(path, sys::pathFromUTF8(renamed), ec);
        if (ec) return fsError("can't rename log file", options_.FileName, ec);
        if (backup) *backup = renamed;
    }
    std::FILE* f = sys::openFile(options_.FileName, "wb");
    if (f == nullptr) return errnoError("can't open new logfile", options_.FileName);
    std::setvbuf(f, nullptr, _IONBF, 0);
    file_ = f;
    size_ = 0;
    cut_ = false;
    return {};
}

base::Error RotatingFile::rotate(base::Error& kept) {
    closeFile();
    std::string backup;
    if (base::Error err = openNew(&backup)) return err;
    // Told here, once: the mill then leaves the backup alone while there is no room for it.
    if (options_.Compress && !backup.empty()) kept = noRoomToCompress(sys::pathFromUTF8(backup));
    requestMill();
    return {};
}

std::string RotatingFile::backupName(base::Time at) const {
    const fs::path path = sys::pathFromUTF8(options_.FileName);
    const std::string ext = sys::pathToUTF8(path.extension());
    const std::string stem = sys::pathToUTF8(path.stem());
    const base::Timestamp t =
        options_.LocalTime ? base::localTimestamp(at) : base::utcTimestamp(at);
    const std::string base = stem + "-" + base::formatFileNameTime(t);
    // A rotation in the same millisecond as an earlier one must not replace its backup, nor
    // the compressed copy that backup may already have become.
    std::error_code ec;
    for (int64_t counter = 0;; ++counter) {
        const std::string suffix = counter == 0 ? "" : "-" + std::to_string(counter);
        const fs::path candidate = path.parent_path() / sys::pathFromUTF8(base + suffix + ext);
        fs::path compressed = candidate;
        compressed += kCompressSuffix;
        if (!fs::exists(candidate, ec) && !fs::exists(compressed, ec)) {
            return sys::pathToUTF8(candidate);
        }
    }
}

void RotatingFile::requestMill() {
    std::lock_guard lock(millMutex_);
    if (!mill_.joinable()) {
        try {
            mill_ = std::thread([this] { millLoop(); });
        } catch (const std::system_error&) {
            return;  // no thread to be had: the backups wait for the next rotation
        }
    }
    millRequested_ = true;
    millWake_.notify_one();
}

void RotatingFile::waitIdle() {
    std::unique_lock lock(millMutex_);
    millIdle_.wait(lock, [this] { return !millRequested_ && !millBusy_; });
}

bool RotatingFile::waitIdleFor(base::Duration bound) {
    std::unique_lock lock(millMutex_);
    return millIdle_.wait_for(lock, bound.chrono(),
                              [this] { return !millRequested_ && !millBusy_; });
}

void RotatingFile::millLoop() {
    std::unique_lock lock(millMutex_);
    for (;;) {
        millWake_.wait(lock, [this] { return millRequested_ || millStop_; });
        if (millRequested_) {
            millRequested_ = false;
            millBusy_ = true;
            lock.unlock();
            try {
                millRunOnce();
            } catch (const std::exception&) {
                // Out of memory halfway: what is left is the next rotation's to do.
            }
            lock.lock();
            millBusy_ = false;
            if (!millRequested_) millIdle_.notify_all();
            continue;
        }
        if (millStop_) return;
    }
}

void RotatingFile::millRunOnce() {
    if (options_.MaxBackups <= 0 && options_.MaxAgeDays <= 0 && !options_.Compress) return;
    std::vector<Backup> keep = findBackups(sys::pathFromUTF8(options_.FileName));
    // The clock is asked only when a date has to be judged.
    const int64_t now = keep.size() > 1 || options_.MaxAgeDays > 0 ? nowAsNamed(options_) : 0;
    sortNewestFirst(keep, now);
    std::vector<fs::path> remove;
    if (options_.MaxBackups > 0) {
        keep = keepNewest(keep, static_cast<size_t>(options_.MaxBackups), remove);
    }
    if (options_.MaxAgeDays > 0) {
        const int64_t cutoff = now - static_cast<int64_t>(options_.MaxAgeDays) * 86'400'000;
        keep = keepYoungerThan(keep, cutoff, remove);
    }
    std::error_code ec;
    for (const fs::path& p : remove) fs::remove(p, ec);
    if (options_.Compress) compressBackups(keep);
}

}  // namespace logger
