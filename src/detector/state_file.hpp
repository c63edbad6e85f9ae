#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/runtime/logger/log.hpp"
#include "src/detector/follower.hpp"

namespace detector {

// Keeps the position after the last line that the reporter has finished (delivered or failed)
// in a state file, so that a restart resumes after it: nothing sent twice after a clean stop,
// at most the line in flight after a crash. The detector reports the lines it sends, the
// reporter each line it has finished; the events channel keeps their order.
class Progress {
  public:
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

  private:
    std::string path_;
    std::shared_ptr<logger::Log> log_;
    std::mutex mutex_;
    std::string transaction_;
    std::deque<Position> inFlight_;
    bool failing_ = false;  // the last write failed and has its record
};

// The state file's content for a position, and back; nothing for anything else.
std::string stateText(const Position& p);
std::optional<Position> parseState(std::string_view text);

}  // namespace detector
