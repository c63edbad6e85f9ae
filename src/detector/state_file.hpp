#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/runtime/logger/log.hpp"
#include "src/detector/follower.hpp"

namespace detector {

// Keeps the position after the last line that the reporter has finished (delivered, or
// answered with another status) in a state file, so that a restart resumes after it: nothing
// sent twice after a clean stop, at most the lines in flight after a crash. The detector
// reports the lines it sends, the reporter each line it has finished; the events channel keeps
// their order. The file is written after the last line of a burst and every kWriteEvery lines
// within one, so a crash sends again at most kWriteEvery lines and the one being delivered.
class Progress {
  public:
    static constexpr int kWriteEvery = 64;

    Progress(std::string path, std::shared_ptr<logger::Log> log);

    // The position the state file holds. Nothing when there is none yet, and nothing with an
    // Error record when it cannot be read or makes no sense: the file is then read from its
    // start.
    std::optional<Position> load(const std::string& transaction);

    // A line was put on the events channel.
    void sent(Position end);
    // The line of the last `sent` did not reach the channel.
    void unsent();
    // The reporter has finished the oldest line sent: the state file moves past it.
    void finished();
    // Writes the last finished position if it is not written yet (at a stop).
    void flush();

  private:
    std::string path_;
    std::shared_ptr<logger::Log> log_;
    std::mutex mutex_;
    std::string transaction_;
    std::deque<Position> inFlight_;
    std::optional<Position> unwritten_;  // finished, not in the state file yet
    int unwrittenLines_ = 0;
    bool written_ = false;
    bool failing_ = false;  // the last write failed and has its record
    void write(const Position& p);
};

// The state file's content for a position, and back; nothing for anything else.
std::string stateText(const Position& p);
std::optional<Position> parseState(std::string_view text);

}  // namespace detector
