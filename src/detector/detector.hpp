#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/runtime/base/context.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/logger/log.hpp"
#include "src/detector/queue.hpp"
#include "src/model/malware_detection_message.hpp"

namespace detector {

// Every message names the local machine by its reserved loopback name.
inline constexpr std::string_view kLoopbackHostname = "localhost";
inline constexpr std::string_view kEventSource = "Source";

struct Config {
    // Path of the events file, opened as given (relative to the working directory).
    std::string MalwareSource;
    // Interval between two emitted messages; must be positive.
    base::Duration EventsDelay;
    // Keep reading the file as lines are appended (and as it is rotated) instead of once.
    bool Follow = false;
    // Follow mode: where the position after the last finished line is kept; empty: nowhere.
    std::string StateFile = {};
};

// The source of the event pipeline: reads the events file once and emits one line per
// EventsDelay on the events channel, then stands by until the done signal. In follow mode it
// reads the file as it grows instead, and waits for lines while none is there.
class MalwareDetector {
  public:
    // `events` is shared with the reporter; this detector is its only sender and closes it.
    MalwareDetector(model::EventsChannel events, std::shared_ptr<logger::Log> log, Config conf);

    // Runs until the context is done, then closes the events channel and returns. A send into
    // a full channel gives way to the done signal, so a stop never waits for the reporter.
    // A non-positive EventsDelay is reported and nothing is emitted: the detector only waits
    // for the done signal (the configuration refuses such a delay before it gets here).
    void Run(const base::Context& ctx);

    // What the reporter calls once it has finished a message (delivered or failed); empty
    // when the detector keeps no position.
    std::function<void()> Finished() const;
    // What the reporter calls when it stops: the last finished position is kept.
    std::function<void()> Stopped() const;

  private:
    // Follow mode: emits each line as it arrives, at most one per tick, until the done signal.
    void follow(const base::Context& ctx, const std::string& transaction);
    // Sends one line; false when the done signal came first.
    bool sendLine(const base::Signal& done, std::string line);
    // Emits the queued lines on each tick until the queue is empty or the context is done;
    // true when it stopped for the done signal.
    bool emit(const base::Context& ctx, const std::string& transaction, queue& lines);

    model::EventsChannel events_;
    std::shared_ptr<logger::Log> log_;
    Config conf_;
    std::shared_ptr<class Progress> progress_;
};

}  // namespace detector
