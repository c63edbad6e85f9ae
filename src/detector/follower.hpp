#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/base/channel.hpp"
#include "common/runtime/base/error.hpp"
#include "common/runtime/base/signal.hpp"
#include "platform/watch/watch.hpp"

namespace detector {

// A place in the events file: which file, and the offset just after a line.
struct Position {
    watch::FileId file;
    uint64_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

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

// Reads the events file by position as writers append to it, the way `tail -F` does: waits
// for a file that does not exist yet, reads a truncated file again from its start, reads a
// file renamed away to its end and then the new file at the path. Memory stays bounded by one
// line, however long the file grows. Owned by one thread, except `stop`.
class Follower {
  public:
    // `resume`: start after this position when the file at the path is still that file.
    Follower(std::string path, std::optional<Position> resume);

    // The next line or record to write; waits (without polling) until there is one. Nothing
    // once stopped, or when the file cannot be followed at all (an Error item comes first).
    std::optional<FollowItem> next();
    // Ends a waiting or later `next`; callable from any thread.
    void stop();

  private:
    enum class Step { Go, Wait };
    // Opens the file at the path when there is one; Wait while there is none to read.
    Step openFile();
    // Queues the next line (or the record of a line too long); false when none is complete.
    bool takeLine();
    // Reads more of the file; Wait at its end or after a failed read.
    Step readMore();
    // At the end of the file: notices truncation and replacement; Wait when neither happened.
    Step checkPath();
    void restartAt(uint64_t offset);
    // Queues the Error record of a line too long, which starts at lineStart_.
    void tooLong();
    // Queues an Error record unless the same trouble was just reported.
    void trouble(base::Error err, std::string_view message);
    void note(std::string_view message);

    std::string path_;
    std::optional<Position> resume_;
    std::unique_ptr<watch::Watcher> watcher_;
    base::Error watchErr_;
    std::unique_ptr<watch::File> file_;
    watch::FileId id_;
    uint64_t readAt_ = 0;     // next byte to read
    uint64_t lineStart_ = 0;  // file offset of pending_[head_]
    std::string pending_;
    size_t head_ = 0;
    bool skipping_ = false;  // dropping the rest of a line too long
    bool draining_ = false;  // the path leads elsewhere now: reading this file to its end
    std::string lastTrouble_;
    std::deque<FollowItem> out_;
    std::atomic<bool> stopped_{false};
};

// Runs `follower` on a thread of its own and hands its items over one at a time, so a read
// that never ends (a FIFO nobody writes) does not hold up the detector. The channel is closed
// when the follower ends; the thread owns what it uses and may outlive the caller.
base::Channel<FollowItem> followAside(std::shared_ptr<Follower> follower, base::Signal done);

}  // namespace detector
