#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/base/channel.hpp"
#include "common/runtime/base/signal.hpp"
#include "platform/base/error.hpp"
#include "platform/watch/watch.hpp"

namespace detector {

// A place in the events file: which file, and the offset just after a line.
struct Position {
    watch::FileId file;
    uint64_t offset = 0;
    // The file's first min(offset, kHeadSize) bytes, hashed: tells the file from another that
    // was given the same identity (deleted and created again, or truncated and written again).
    // A size of 0: not known (an older state file), not checked.
    uint64_t headSize = 0;
    uint64_t headHash = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

inline constexpr uint64_t kHeadSize = 1024;
uint64_t hashBytes(std::string_view bytes);

// What following the events file yields, in file order.
struct FollowItem {
    enum class Kind { Line, Info, Error };
    Kind kind = Kind::Line;
    // The line (without its line end), or the Info record's message.
    std::string text;
    // Error: the cause and the record's message.
    base::Error err;
    std::string message;
    // Line: where the line ends.
    Position end;
};

// Reads the events file by position as writers append to it, rename it and replace it, and
// loses no line doing so: every file seen at the path is kept (by identity, wherever it is
// renamed to) until it is read to its end, oldest first; a renamed file is finished once it
// has stayed unchanged for kGrace and the file after it has content; a truncation is looked
// for at every change, not only at the end of the file. Memory stays bounded by one read
// chunk, however long the file grows. Owned by one thread, except `wake` and `stop`.
class Follower {
  public:
    // How long a renamed or removed file must stay unchanged before it is finished: a writer
    // that reopens the path late still appends to it meanwhile.
    static constexpr std::chrono::milliseconds kGrace{1000};

    // `resume`: start after this position in the file it names, at the path or beside it.
    Follower(std::string path, std::optional<Position> resume);
    ~Follower();

    // The next line or record to write, without waiting: nothing when none is ready now.
    std::optional<FollowItem> poll();
    // Waits (without polling, except for a folder that cannot be watched) until something may
    // have changed, the grace period of a renamed file ends, or wake or stop is called.
    void wait();
    // The next line or record; waits until there is one. Nothing once stopped, or when the
    // file cannot be followed at all (an Error item comes first).
    std::optional<FollowItem> next();
    // Ends a current or the next wait; callable from any thread.
    void wake();
    // Ends a waiting or later `next`; callable from any thread.
    void stop();
    // Stopped, or nothing can ever come.
    bool ended() const { return stopped_ || (!watcher_ && !watchErr_); }
    bool stopped() const { return stopped_; }

  private:
    struct Source;
    enum class Step { Go, Wait };
    // Looks at what the path leads to now: a new file is kept after the ones still unread.
    void lookAtPath();
    // Finds the file the resume position names, at the path or beside it.
    void resumeFrom(const Position& p);
    // A truncation (or a rewrite) of the file being read.
    void checkFront();
    void cut(uint64_t knownSize);
    void becomeFront();
    bool rotated(const Source& s) const;
    // The file being read is renamed or removed and read to its end: true when it is finished.
    bool finishFront();
    // Queues the next line (or the record of a line too long); false when none is complete.
    bool takeLine();
    // Reads more of the file; Wait at its end or after a failed read.
    Step readMore();
    void restartAt(uint64_t offset);
    Position positionAt(uint64_t end);
    // Queues the Error record of a line too long, which starts at lineStart_.
    void tooLong();
    // Queues an Error record unless the same trouble was just reported.
    void trouble(base::Error err, std::string_view message);
    void note(std::string_view message);

    std::string path_;
    std::optional<Position> resume_;
    std::unique_ptr<watch::Watcher> watcher_;
    base::Error watchErr_;
    std::deque<std::unique_ptr<Source>> sources_;  // oldest first; the front is being read
    std::optional<watch::FileId> pathId_;          // the file at the path, when there is one
    bool dirty_ = true;                            // something may have changed since the look
    bool polling_ = false;                         // the watch is lost and its record written
    uint64_t readAt_ = 0;                          // next byte to read
    uint64_t lineStart_ = 0;                       // file offset of pending_[taken_]
    std::string pending_;
    size_t taken_ = 0;
    std::string head_;  // the front's first bytes, up to kHeadSize
    uint64_t headHash_ = 0;
    bool skipping_ = false;  // dropping the rest of a line too long
    bool cut_ = false;       // truncated: the complete lines read before still go, then offset 0
    uint64_t cutLost_ = 0;   // bytes the truncation took before they could be read
    std::string lastTrouble_;
    std::deque<FollowItem> out_;
    std::atomic<bool> stopped_{false};
};

// Runs `follower` on a thread of its own and hands its items over one at a time, so a read
// that never ends (a FIFO nobody writes) does not hold up the detector. While an item waits for
// room the thread still watches the path (a rotation is noticed when it happens, not when the
// reader gets there): the receiver calls the follower's `wake` after each item it takes. The
// channel is closed when the follower ends; the thread owns what it uses and may outlive the
// caller.
base::Channel<FollowItem> followAside(std::shared_ptr<Follower> follower, base::Signal done);

}  // namespace detector
