/*
 * Turns a growing, renamed or truncated events file into a stream of lines, notes and errors.
 * Control sits in poll: it hands out what out_ holds, looks at the path and the front file when
 * dirty_ is set, and reads more only when pending_ has no complete line left. Since wait is what
 * sets dirty_ again, a caller must alternate the two to see changes. The offsets, pending_ and
 * head_ describe the front of sources_ alone, so they are reset whenever reading moves to another
 * file or starts over. followAside runs this loop on its own thread and feeds a channel.
 */
#include "src/detector/follower.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/runtime/base/format.hpp"
#include "src/detector/events_file.hpp"

namespace detector {
namespace {

using Clock = std::chrono::steady_clock;

// takeLine leaves fewer than kMaxLineBuffer bytes of an unfinished line, so with one read added
// pending_ stays below 65536 + 65536 bytes.
constexpr size_t kReadChunk = 65536;

constexpr std::string_view kUnableToRead = "Malware detector: unable to read events file";
constexpr std::string_view kUnableToFollow = "Malware detector: unable to follow events file";
constexpr std::string_view kLineSkipped = "Malware detector: line too long, skipped";

// Reads up to `size` bytes from the start of `file`.
std::optional<std::string> firstBytes(watch::File& file, uint64_t size) {
    std::string bytes(size, '\0');
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it goes on until the size is reached or a
    // read gives 0, the end of the file. A short result therefore means a short file, while
    // nullopt means a failed read.
    while (got < size) {
        auto n = file.readAt(got, bytes.data() + got, size - got);
        if (!n.ok()) return std::nullopt;
        if (n.value() == 0) break;
        got += n.value();
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

// The 64-bit FNV-1a hash. Its values are kept in the state file, so a change here makes resumeFrom
// reject the positions already stored with a head. The bytes are taken as unsigned char because a
// negative char would be sign-extended and flip the upper bits too.
uint64_t hashBytes(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A file seen at the path, kept open (and so found by identity wherever it is renamed to)
// until it is read to its end.
struct Follower::Source {
    std::unique_ptr<watch::File> file;
    watch::FileId id;
    uint64_t start = 0;  // where reading begins
    std::string head;    // its first bytes, when reading begins past them
    int watchKey = -1;
    uint64_t size = 0;          // as last seen by checkFront
    Clock::time_point changed;  // last seen to grow, or to leave the path
};

Follower::Follower(std::string path, std::optional<Position> resume)
    : path_(std::move(path)), resume_(resume) {
    // Made before the first read, so that no change after that read goes unnoticed.
    auto watcher = watch::Watcher::create(path_);
    if (watcher.ok()) {
        watcher_ = std::move(watcher).value();
    } else {
        // Kept for poll, which reports it as the first and only item; after that ended() is true.
        watchErr_ = base::errorf("follow events file: %w", watcher.error());
    }
}

Follower::~Follower() = default;

void Follower::wake() {
    if (watcher_) watcher_->wake();
}

void Follower::stop() {
    // Set before the wake, so that the woken thread finds it when it checks.
    stopped_ = true;
    wake();
}

std::optional<FollowItem> Follower::next() {
    for (;;) {
        // Polled before ended() is asked, so items already queued, or the error of a failed watch,
        // still come out. It also keeps wait from running without a watcher_, which it uses
        // unchecked.
        if (auto item = poll()) return item;
        if (ended()) return std::nullopt;
        wait();
    }
}

void Follower::wait() {
    std::optional<std::chrono::milliseconds> timeout;
    if (!sources_.empty() && rotated(*sources_.front())) {
        const auto left = sources_.front()->changed + kGrace - Clock::now();
        if (left > Clock::duration::zero()) {
            // Rounded up: with 0.4 ms left, truncation would give a timeout of 0 and finishFront
            // would still find the grace period running.
            timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
        }
    }
    watcher_->wait(timeout);
    dirty_ = true;
}

std::optional<FollowItem> Follower::poll() {
    if (!watcher_) {
        // Taking the error out leaves watchErr_ empty, which is what makes ended() true on the
        // next check.
        if (!watchErr_) return std::nullopt;
        return FollowItem{FollowItem::Kind::Error,
                          {},
                          std::exchange(watchErr_, {}),
                          std::string(kUnableToFollow),
                          {}};
    }
    // Each round does one step and starts over, so whatever a step queued goes out before the next
    // step runs.
    for (;;) {
        if (!out_.empty()) {
            FollowItem item = std::move(out_.front());
            out_.pop_front();
            return item;
        }
        if (stopped_) return std::nullopt;
        if (dirty_) {
            dirty_ = false;
            // Compared with the last known state, so the note is written once for each time the
            // watch is lost, not at every look.
            if (watcher_->polling() != polling_) {
                polling_ = watcher_->polling();
                if (polling_) {
                    note(
                        "Malware detector: events folder cannot be watched, looking at it once "
                        "a second");
                }
            }
            // The path comes first: it may add the very file that checkFront then measures.
            lookAtPath();
            checkFront();
            continue;
        }
        if (sources_.empty()) return std::nullopt;
        // Comes before the cut_ branch, so the complete lines read ahead of a truncation are
        // delivered before restartAt drops pending_.
        if (takeLine()) continue;
        if (cut_) {
            if (cutLost_ > 0) {
                trouble(base::errorf("events file truncated: %d bytes were not read", cutLost_),
                        "Malware detector: lines lost to a truncation");
            }
            restartAt(0);
            continue;
        }
        if (readMore() == Step::Go) continue;
        // Reached only when readMore got nothing more, so a renamed file is not given up while it
        // still yields bytes.
        if (finishFront()) continue;
        return std::nullopt;
    }
}

// True also when nothing is at the path, as after a removal.
bool Follower::rotated(const Source& s) const {
    return !pathId_ || !(s.id == *pathId_);
}

void Follower::lookAtPath() {
    auto at = watch::statPath(path_);
    if (!at.ok()) {
        trouble(base::errorf("open data file: %w", at.error()), kUnableToRead);
        return;
    }
    // Done once, after the first look at the path that did not fail, and before the file at the
    // path is added: the resumed file must be the front, since its remaining lines are older.
    if (resume_) {
        const Position p = *resume_;
        resume_.reset();
        resumeFrom(p);
    }
    const auto now = Clock::now();
    if (!at.value()) {
        if (pathId_) {
            for (auto& s : sources_) {
                // The grace period counts from the moment the file was seen to leave the path,
                // even if its last write was long ago.
                if (s->id == *pathId_) s->changed = now;
            }
            pathId_.reset();
        }
        // Shares lastTrouble_ with trouble, so the note is not repeated at each look while the
        // file stays away.
        if (lastTrouble_ != "missing") {
            lastTrouble_ = "missing";
            note("Malware detector: waiting for the events file to appear");
        }
        watcher_->refresh();
        return;
    }
    const watch::FileId id = at.value()->id;
    if (pathId_ && *pathId_ == id) return;
    // A file already held, such as the one just resumed or one renamed back, is only marked as
    // being at the path. Opening it again would read its lines twice.
    for (auto& s : sources_) {
        if (s->id == id) {
            pathId_ = id;
            return;
        }
    }
    auto file = watch::File::open(path_);
    if (!file.ok()) {
        trouble(base::errorf("open data file: %w", file.error()), kUnableToRead);
        return;
    }
    auto info = file.value()->info();
    if (!info.ok()) {
        trouble(base::errorf("open data file: %w", info.error()), kUnableToRead);
        return;
    }
    for (auto& s : sources_) {
        if (pathId_ && s->id == *pathId_) s->changed = now;
    }
    if (!sources_.empty()) {
        note("Malware detector: events file rotated, reading the old file to its end first");
    }
    auto source = std::make_unique<Source>();
    source->watchKey = watcher_->watchFile(*file.value());
    source->file = std::move(file).value();
    // The identity comes from the open file, not from the earlier statPath: the path may have been
    // given another file in between.
    source->id = info->id;
    source->changed = now;
    pathId_ = info->id;
    lastTrouble_.clear();
    sources_.push_back(std::move(source));
    // With older files still unread, the new one waits here until finishFront reaches it.
    if (sources_.size() == 1) becomeFront();
    watcher_->refresh();
}

// On success the file becomes the front, starting at p.offset. Otherwise sources_ stays empty and
// lookAtPath goes on to open the file at the path from offset 0.
void Follower::resumeFrom(const Position& p) {
    // The path first: the file is most often still there.
    std::vector<std::string> candidates{path_};
    for (std::string& beside : watch::filesBeside(path_)) candidates.push_back(std::move(beside));
    for (const std::string& candidate : candidates) {
        auto at = watch::statPath(candidate);
        if (!at.ok() || !at.value() || at.value()->directory || !(at.value()->id == p.file)) {
            continue;
        }
        auto file = watch::File::open(candidate);
        if (!file.ok()) continue;
        auto info = file.value()->info();
        // Checked again on the open file, since the name may have moved to another one after
        // statPath.
        if (!info.ok() || !(info->id == p.file)) continue;
        // The same rule as in positionAt: offset 300 compares 300 bytes, offset 5000 compares
        // 1024. A file shorter than the offset cannot be the one that was read, and a stored
        // headSize of 0 skips the hash.
        const uint64_t headSize = std::min(p.offset, kHeadSize);
        auto head = firstBytes(*file.value(), headSize);
        if (info->size < p.offset || !head || head->size() < headSize ||
            (p.headSize > 0 && (p.headSize != headSize || hashBytes(*head) != p.headHash))) {
            break;  // the identity was given to another file
        }
        if (candidate != path_) {
            note(
                "Malware detector: events file rotated while stopped, finishing the file the "
                "state file names first");
        }
        auto source = std::make_unique<Source>();
        source->watchKey = watcher_->watchFile(*file.value());
        source->file = std::move(file).value();
        source->id = info->id;
        source->start = p.offset;
        source->head = std::move(*head);
        source->size = info->size;
        source->changed = Clock::now();
        sources_.push_back(std::move(source));
        becomeFront();
        return;
    }
    note(
        "Malware detector: events file is not the one in the state file, reading it from its "
        "start");
}

void Follower::becomeFront() {
    Source& f = *sources_.front();
    restartAt(f.start);
    // Set after restartAt, which clears head_ for offset 0 and otherwise leaves the previous
    // file's bytes in it.
    head_ = std::move(f.head);
    headHash_ = head_.size() == kHeadSize ? hashBytes(head_) : 0;
}

void Follower::checkFront() {
    if (sources_.empty() || cut_) return;
    Source& f = *sources_.front();
    auto info = f.file->info();
    if (!info.ok() || info->size == f.size) return;
    // The size before this change, kept because cut needs it to count the bytes that were never
    // read.
    const uint64_t known = f.size;
    // With 5000 bytes read, a size of 1200 is a truncation. A size of 9000 may be one too, if the
    // file was emptied and refilled, so the first bytes are compared as well; if they cannot be
    // read, no truncation is assumed.
    bool truncated = info->size < readAt_;
    if (!truncated && !head_.empty()) {
        // Written again from its start: the first bytes tell, whatever the size is now.
        auto head = firstBytes(*f.file, head_.size());
        truncated = head && *head != head_;
    }
    if (info->size > f.size) f.changed = Clock::now();
    f.size = info->size;
    if (truncated) cut(known);
}

void Follower::cut(uint64_t knownSize) {
    // The complete lines read before the truncation still go; the rest of the line after them
    // is gone with what followed it, and is counted, not sent.
    const size_t lf = pending_.rfind('\n');
    // With pending_ "a\nb\ncd" and taken_ 2, the last line feed is at 3, so 4 bytes are kept and
    // "cd" counts as 2 lost. If 1000 bytes were known and 900 read, 100 more are added, giving
    // 102. The bytes of a line being skipped are left out, as tooLong has already reported it.
    const size_t keep = lf == std::string::npos || lf < taken_ ? taken_ : lf + 1;
    cutLost_ = skipping_ ? 0 : pending_.size() - keep;
    if (knownSize > readAt_) cutLost_ += knownSize - readAt_;
    pending_.resize(keep);
    cut_ = true;
    note("Malware detector: events file truncated, reading it from its start");
}

bool Follower::finishFront() {
    Source& f = *sources_.front();
    if (!rotated(f)) return false;
    if (Clock::now() - f.changed < kGrace) return false;
    if (sources_.size() > 1) {
        // The next file still empty: a writer that has not reopened the path may still append
        // to this one.
        auto next = sources_[1]->file->info();
        if (next.ok() && next->size == 0) return false;
    }
    // Renamed away or removed, and read to its end: a last line without its line feed will
    // get none any more, so it is taken as it is.
    if (!skipping_ && pending_.size() > taken_) {
        pending_ += '\n';
        // Must run before pop_front, because positionAt takes the file's identity from the front.
        takeLine();
    }
    note("Malware detector: events file replaced, following the new file");
    watcher_->unwatchFile(f.watchKey);
    sources_.pop_front();
    restartAt(0);
    head_.clear();
    if (!sources_.empty()) becomeFront();
    return true;
}

bool Follower::takeLine() {
    for (;;) {
        const size_t lf = pending_.find('\n', taken_);
        if (lf == std::string::npos) {
            const size_t held = pending_.size() - taken_;
            if (!skipping_ && held >= kMaxLineBuffer) {
                // No room left for its line feed: the line cannot be taken.
                tooLong();
                skipping_ = true;
            }
            if (skipping_) {
                // The dropped bytes still count, or the positions of all later lines in this file
                // would be too low.
                lineStart_ += held;
                pending_.clear();
                taken_ = 0;
            }
            return !out_.empty();
        }
        std::string_view line(pending_.data() + taken_, lf - taken_);
        // Taken before the carriage return is removed, because positions count file bytes:
        // "abc\r\n" at offset 100 ends at 105 although the text is "abc".
        const uint64_t end = lineStart_ + line.size() + 1;
        // This line feed ends the line being dropped, which was reported when skipping began, so
        // its tail is neither reported again nor sent.
        const bool skipped = std::exchange(skipping_, false);
        // 65535 bytes and the line feed just fit; one byte more is too long. Called before
        // lineStart_ moves on, since the record names the line's start.
        if (!skipped && line.size() + 1 > kMaxLineBuffer) tooLong();
        taken_ = lf + 1;
        lineStart_ = end;
        if (!out_.empty()) return true;
        if (skipped) continue;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines carry no event; in a followed file they are no end either.
        if (line.empty()) continue;
        out_.push_back({FollowItem::Kind::Line, std::string(line), {}, {}, positionAt(end)});
        return true;
    }
}

Position Follower::positionAt(uint64_t end) {
    const uint64_t size = std::min<uint64_t>(end, head_.size());
    // A full head is hashed once and reused for every later line; a line ending at offset 300
    // needs the hash of just those 300 bytes.
    const uint64_t hash = size == kHeadSize ? headHash_ : hashBytes(head_.substr(0, size));
    return Position{sources_.front()->id, end, size, hash};
}

Follower::Step Follower::readMore() {
    if (cut_) return Step::Wait;
    pending_.erase(0, taken_);
    taken_ = 0;
    const size_t held = pending_.size();
    pending_.resize(held + kReadChunk);
    auto n = sources_.front()->file->readAt(readAt_, pending_.data() + held, kReadChunk);
    // Cut back to what was really read, also after a failure, so the filler bytes never pass for
    // file content.
    pending_.resize(held + (n.ok() ? n.value() : 0));
    if (!n.ok()) {
        trouble(base::errorf("file scan: %w", n.error()), kUnableToRead);
        return Step::Wait;
    }
    if (n.value() == 0) return Step::Wait;
    // Collects only while head_ reaches exactly up to readAt_, so it has no gap: with 300 bytes
    // held and 2000 read, 724 are added to make 1024.
    if (readAt_ < kHeadSize && head_.size() == readAt_) {
        head_.append(pending_, held, std::min<uint64_t>(n.value(), kHeadSize - readAt_));
        if (head_.size() == kHeadSize) headHash_ = hashBytes(head_);
    }
    readAt_ += n.value();
    sources_.front()->changed = Clock::now();
    // A successful read ends the trouble, so the same error is reported again if it comes back.
    lastTrouble_.clear();
    return Step::Go;
}

// Drops all reading state of the front. For an offset other than 0 the caller must supply head_,
// as becomeFront does.
void Follower::restartAt(uint64_t offset) {
    readAt_ = lineStart_ = offset;
    pending_.clear();
    taken_ = 0;
    skipping_ = false;
    cut_ = false;
    cutLost_ = 0;
    if (offset == 0) {
        head_.clear();
        headHash_ = 0;
    }
}

void Follower::tooLong() {
    out_.push_back({FollowItem::Kind::Error,
                    {},
                    base::errorf("file scan: line at offset %d is longer than %d bytes", lineStart_,
                                 kMaxLineBuffer - 1),
                    std::string(kLineSkipped),
                    {}});
}

void Follower::trouble(base::Error err, std::string_view message) {
    const std::string text = err.message();
    // Only the latest text is remembered, so two different errors taking turns are each reported
    // every time.
    if (text == lastTrouble_) return;
    lastTrouble_ = text;
    out_.push_back({FollowItem::Kind::Error, {}, std::move(err), std::string(message), {}});
}

void Follower::note(std::string_view message) {
    out_.push_back({FollowItem::Kind::Info, std::string(message), {}, {}, {}});
}

base::Channel<FollowItem> followAside(std::shared_ptr<Follower> follower, base::Signal done) {
    base::Channel<FollowItem> items(1);
    std::thread([items, follower = std::move(follower), done = std::move(done)] {
        // An item the channel had no room for stays here and is offered again after the next wait;
        // nothing new is polled until it is gone, which keeps the order.
        std::optional<FollowItem> held;
        // Looked at only between waits, so a closed `done` takes effect once the current wait
        // ends.
        while (!done.isClosed() && !follower->stopped()) {
            if (!held) held = follower->poll();
            if (held) {
                const auto status = items.trySend(*held);
                if (status == base::Channel<FollowItem>::Status::Ok) {
                    held.reset();
                    continue;
                }
                if (status == base::Channel<FollowItem>::Status::Closed) break;
            } else if (follower->ended()) {
                break;
            }
            follower->wait();
        }
        // Reached from each way out of the loop, so the receiver learns that no more items come.
        items.close();
    }).detach();
    return items;
}

}  // namespace detector
