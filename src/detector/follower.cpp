#include "src/detector/follower.hpp"

#include <thread>
#include <utility>

#include "common/runtime/base/format.hpp"
#include "src/detector/events_file.hpp"

namespace detector {
namespace {

constexpr size_t kReadChunk = 65536;

constexpr std::string_view kUnableToRead = "Malware detector: unable to read events file";
constexpr std::string_view kUnableToFollow = "Malware detector: unable to follow events file";
constexpr std::string_view kLineSkipped = "Malware detector: line too long, skipped";

}  // namespace

Follower::Follower(std::string path, std::optional<Position> resume)
    : path_(std::move(path)), resume_(resume) {
    // Made before the first read, so that no change after that read goes unnoticed.
    auto watcher = watch::Watcher::create(path_);
    if (watcher.ok()) {
        watcher_ = std::move(watcher).value();
    } else {
        watchErr_ = base::errorf("follow events file: %w", base::newError(watcher.error()));
    }
}

void Follower::stop() {
    stopped_ = true;
    if (watcher_) watcher_->wake();
}

std::optional<FollowItem> Follower::next() {
    if (!watcher_) {
        if (!watchErr_) return std::nullopt;
        FollowItem item{FollowItem::Kind::Error,
                        {},
                        std::exchange(watchErr_, {}),
                        std::string(kUnableToFollow),
                        {}};
        return item;
    }
    for (;;) {
        if (!out_.empty()) {
            FollowItem item = std::move(out_.front());
            out_.pop_front();
            return item;
        }
        if (stopped_) return std::nullopt;
        Step step = Step::Go;
        if (!file_) {
            step = openFile();
        } else if (!takeLine()) {
            step = readMore();
            if (step == Step::Wait) step = checkPath();
        }
        if (step == Step::Wait && out_.empty()) watcher_->wait();
    }
}

Follower::Step Follower::openFile() {
    auto at = watch::statPath(path_);
    if (!at.ok()) {
        trouble(base::errorf("open data file: %w", base::newError(at.error())), kUnableToRead);
        return Step::Wait;
    }
    if (!at.value()) {
        if (lastTrouble_ != "missing") {
            lastTrouble_ = "missing";
            note("Malware detector: waiting for the events file to appear");
        }
        return Step::Wait;
    }
    auto file = watch::File::open(path_);
    if (!file.ok()) {
        trouble(base::errorf("open data file: %w", base::newError(file.error())), kUnableToRead);
        return Step::Wait;
    }
    auto info = file.value()->info();
    if (!info.ok()) {
        trouble(base::errorf("open data file: %w", base::newError(info.error())), kUnableToRead);
        return Step::Wait;
    }
    watcher_->rearm();
    file_ = std::move(file).value();
    id_ = info->id;
    lastTrouble_.clear();
    restartAt(0);
    if (resume_) {
        if (resume_->file == id_ && resume_->offset <= info->size) {
            restartAt(resume_->offset);
        } else {
            note(
                "Malware detector: events file is not the one in the state file, reading it "
                "from its start");
        }
        resume_.reset();
    }
    return Step::Go;
}

bool Follower::takeLine() {
    for (;;) {
        const size_t lf = pending_.find('\n', head_);
        if (lf == std::string::npos) {
            const size_t held = pending_.size() - head_;
            if (!skipping_ && held >= kMaxLineBuffer) {
                // No room left for its line feed: the line cannot be taken.
                tooLong();
                skipping_ = true;
            }
            if (skipping_) {
                lineStart_ += held;
                pending_.clear();
                head_ = 0;
            }
            return !out_.empty();
        }
        std::string_view line(pending_.data() + head_, lf - head_);
        const uint64_t end = lineStart_ + line.size() + 1;
        const bool skipped = std::exchange(skipping_, false);
        if (!skipped && line.size() + 1 > kMaxLineBuffer) tooLong();
        head_ = lf + 1;
        lineStart_ = end;
        if (!out_.empty()) return true;
        if (skipped) continue;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines carry no event; in a followed file they are no end either.
        if (line.empty()) continue;
        out_.push_back({FollowItem::Kind::Line, std::string(line), {}, {}, Position{id_, end}});
        return true;
    }
}

Follower::Step Follower::readMore() {
    pending_.erase(0, head_);
    head_ = 0;
    const size_t held = pending_.size();
    pending_.resize(held + kReadChunk);
    auto n = file_->readAt(readAt_, pending_.data() + held, kReadChunk);
    pending_.resize(held + (n.ok() ? n.value() : 0));
    if (!n.ok()) {
        trouble(base::errorf("file scan: %w", base::newError(n.error())), kUnableToRead);
        return Step::Wait;
    }
    if (n.value() == 0) return Step::Wait;
    readAt_ += n.value();
    lastTrouble_.clear();
    return Step::Go;
}

Follower::Step Follower::checkPath() {
    if (draining_) {
        // Renamed away or removed, and now read to its end: a last line without its line
        // feed will get none any more, so it is taken as it is.
        if (!skipping_ && pending_.size() > head_) {
            pending_ += '\n';
            takeLine();
        }
        note("Malware detector: events file replaced, following the new file");
        file_.reset();
        restartAt(0);
        return Step::Go;
    }
    auto info = file_->info();
    if (info.ok() && info->size < readAt_) {
        note("Malware detector: events file truncated, reading it from its start");
        restartAt(0);
        return Step::Go;
    }
    auto at = watch::statPath(path_);
    if (!at.ok() || (at.value() && at.value()->id == id_)) return Step::Wait;
    // What was written before the rename may have come after the last read: read once more.
    draining_ = true;
    return Step::Go;
}

void Follower::restartAt(uint64_t offset) {
    readAt_ = lineStart_ = offset;
    pending_.clear();
    head_ = 0;
    skipping_ = false;
    draining_ = false;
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
        while (auto item = follower->next()) {
            if (items.sendOrDone(std::move(*item), &done) !=
                base::Channel<FollowItem>::Status::Ok) {
                break;
            }
        }
        items.close();
    }).detach();
    return items;
}

}  // namespace detector
