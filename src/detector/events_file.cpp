#include "src/detector/events_file.hpp"

#include <cstdio>
#include <string_view>

#include "common/runtime/base/format.hpp"
#include "platform/system/stdio.hpp"
#include "platform/win32/text.hpp"

namespace detector {
namespace {

constexpr size_t kChunk = 4096;

// The failed call's error in the system's words, after the operation and the path.
base::Error pathError(std::string_view op, const std::string& path) {
    std::string cause = win32::fileErrorText();
    if (cause.empty()) cause = base::format("cannot %s file", op);
    return base::newError(base::format("%s %s: %s", op, path, cause));
}

std::FILE* openForReading(const std::string& path) {
    // The system would read the name only up to the NUL: another file than the one named.
    if (path.find('\0') != std::string::npos) {
        sys::setInvalidNameError();
        return nullptr;
    }
    return sys::openFile(path, "rb");
}

const base::Error& tokenTooLong() {
    static const base::Error err = base::newError("token too long");
    return err;
}

// Splits the bytes read so far into lines; remembers where it stopped.
class LineSplitter {
  public:
    explicit LineSplitter(queue& out) : out_(out) {}

    // Takes complete lines from the pending bytes. False once reading must stop: at an empty
    // line (err stays empty) or at a line too long for the buffer (err is set).
    bool feed(std::string_view chunk, base::Error& err) {
        pending_.append(chunk);
        for (;;) {
            const size_t lf = pending_.find('\n', start_);
            if (lf == std::string::npos) break;
            if (lf - start_ + 1 > kMaxLineBuffer) {
                err = tokenTooLong();
                return false;
            }
            if (!take(std::string_view(pending_).substr(start_, lf - start_))) return false;
            start_ = lf + 1;
        }
        // No line feed yet and the buffer is full: the line cannot fit any more.
        if (pending_.size() - start_ >= kMaxLineBuffer) {
            err = tokenTooLong();
            return false;
        }
        pending_.erase(0, start_);
        start_ = 0;
        return true;
    }

    // The last line, which needs no line feed.
    void finish() {
        if (pending_.size() > start_) take(std::string_view(pending_).substr(start_));
    }

  private:
    // Enqueues one line without its carriage return; false for an empty line.
    bool take(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return false;
        out_.enqueue(std::string(line));
        return true;
    }

    queue& out_;
    std::string pending_;
    size_t start_ = 0;
};

}  // namespace

ReadEventsResult readEvents(const std::string& path) {
    ReadEventsResult result;
    win32::clearFileError();
    std::FILE* file = openForReading(path);
    if (file == nullptr) {
        result.err = base::errorf("open data file: %w", pathError("open", path));
        return result;
    }
    LineSplitter splitter(result.events);
    char chunk[kChunk];
    base::Error err;
    for (;;) {
        win32::clearFileError();
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (n > 0 && !splitter.feed(std::string_view(chunk, n), err)) break;
        if (n < sizeof chunk) {
            if (std::ferror(file)) {
                err = pathError("read", path);
            } else {
                splitter.finish();
            }
            break;
        }
    }
    std::fclose(file);  // read-only: nothing to lose on a failed close
    if (err) result.err = base::errorf("file scan: %w", err);
    return result;
}

}  // namespace detector
