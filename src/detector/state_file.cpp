/*
 * Keeps the place after the last finished line in a one-line text file, so that a restart can go
 * on from there. load reads it back; afterwards sent queues the end of each line, unsent takes the
 * newest back, and finished moves the oldest to unwritten_, which flush writes out. mutex_ guards
 * only inFlight_ and transaction_; the fields about writing are used outside it and rely on a
 * single thread calling finished.
 */
#include "src/detector/state_file.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/runtime/base/format.hpp"
#include "platform/system/stdio.hpp"
#include "platform/win32/text.hpp"

namespace detector {
namespace {

// Version 1 had no head of the file; it is still read.
constexpr std::string_view kMagic1 = "events-position 1 ";
// Must stay as long as kMagic1: parseState removes kMagic.size() characters for either version.
constexpr std::string_view kMagic = "events-position 2 ";

// Takes decimal digits off the front: "120 7" gives 120 and leaves " 7". A sign, a leading space
// or a number beyond 64 bits fails and leaves text as it was.
bool takeNumber(std::string_view& text, uint64_t& out) {
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || at == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(at - text.data()));
    return true;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

// The field order must match parseState. Volume 3, index 42, offset 5000, head size 1024 and hash
// 99 give "events-position 2 3 42 5000 1024 99".
std::string stateText(const Position& p) {
    return base::format("%s%d %d %d %d %d\n", kMagic, p.file.volume, p.file.index, p.offset,
                        p.headSize, p.headHash);
}

std::optional<Position> parseState(std::string_view text) {
    const bool withHead = text.starts_with(kMagic);
    if (!withHead && !text.starts_with(kMagic1)) return std::nullopt;
    text.remove_prefix(kMagic.size());
    // For version 1 headSize stays 0, which tells resumeFrom not to compare the hash.
    Position p;
    if (!takeNumber(text, p.file.volume) || !takeChar(text, ' ') ||
        !takeNumber(text, p.file.index) || !takeChar(text, ' ') || !takeNumber(text, p.offset)) {
        return std::nullopt;
    }
    // A head cannot be longer than the part read: size 1024 with offset 300 is refused.
    if (withHead &&
        (!takeChar(text, ' ') || !takeNumber(text, p.headSize) || !takeChar(text, ' ') ||
         !takeNumber(text, p.headHash) || p.headSize > std::min(p.offset, kHeadSize))) {
        return std::nullopt;
    }
    // The line feed shows that the last number is whole; a text cut from 998 to 99 would otherwise
    // be accepted.
    if (!takeChar(text, '\n') || !text.empty()) return std::nullopt;
    return p;
}

Progress::Progress(std::string path, std::shared_ptr<logger::Log> log)
    : path_(std::move(path)), log_(std::move(log)) {}

std::optional<Position> Progress::load(const std::string& transaction) {
    {
        std::lock_guard lock(mutex_);
        transaction_ = transaction;
    }
    constexpr std::string_view kUnusable =
        "Malware detector: state file unusable, reading the events file from its start";
    auto at = watch::statPath(path_);
    if (at.ok() && !at.value()) return std::nullopt;  // first run
    if (!at.ok() || at.value()->directory) {
        const std::string cause = at.ok() ? "is a directory" : at.error().message();
        log_->Error(transaction, base::format("read state file %s: %s", path_, cause), kUnusable);
        return std::nullopt;
    }
    win32::clearFileError();
    std::ifstream in(sys::pathFromUTF8(path_), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // A file that could not be opened ends here. An empty one passes, because the failed insertion
    // marks `content` and not `in`, and is then refused by parseState.
    if (!in.good() && !in.eof()) {
        log_->Error(transaction,
                    base::format("read state file %s: %s", path_, win32::fileErrorText()),
                    kUnusable);
        return std::nullopt;
    }
    auto position = parseState(content.str());
    if (!position) {
        log_->Error(transaction, base::format("read state file %s: not a position", path_),
                    kUnusable);
    }
    return position;
}

void Progress::sent(Position end) {
    std::lock_guard lock(mutex_);
    inFlight_.push_back(end);
}

// Removes the newest entry, so it must follow its own sent before another line is sent.
void Progress::unsent() {
    std::lock_guard lock(mutex_);
    if (!inFlight_.empty()) inFlight_.pop_back();
}

void Progress::finished() {
    bool lastOfBurst;
    {
        std::lock_guard lock(mutex_);
        if (inFlight_.empty()) return;
        // Replaces an older position not yet written; the later one covers the lines before it.
        unwritten_ = inFlight_.front();
        inFlight_.pop_front();
        lastOfBurst = inFlight_.empty();
    }
    // Only the reporter's thread gets here, one line at a time: writes never overlap. The first
    // line of a run is written at once: until then a restart would not know the file it read,
    // which may be renamed away by then.
    if (lastOfBurst || !written_ || ++unwrittenLines_ >= kWriteEvery) flush();
}

void Progress::flush() {
    if (!unwritten_) return;
    write(*unwritten_);
    written_ = true;
    unwritten_.reset();
    unwrittenLines_ = 0;
}

void Progress::write(const Position& p) {
    std::string transaction;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, so that sent is not held up while the file is replaced.
        transaction = transaction_;
    }
    const base::Error failed = watch::replaceFile(path_, stateText(p));
    // Only the first failure in a row is logged; a successful write clears failing_, and the next
    // failure is logged again.
    if (failed && !failing_) {
        log_->Error(transaction, base::format("write state file: %v", failed),
                    "Malware detector: unable to keep the position in the state file");
    }
    failing_ = static_cast<bool>(failed);
}

}  // namespace detector
