#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/runtime/base/context.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/log.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"
#include "src/model/malware_detection_message.hpp"

namespace reporter {

struct Config {
    // Request target of every event request.
    std::string AgentDataPath;
    // Value of the "Velmora-Plugin-Broker-Path" header, sent also when empty.
    std::string BrokerDataPath;
    // The agent's client pipe.
    std::string AgentPipe;
    // Bound of every dial.
    base::Duration DialTimeout;
    // A message that did not reach the agent (no pipe, no answer) is tried again after a
    // pause growing from kFirstPause to kLongestPause, until it does or the stop; one the
    // agent answered with another status is not. Otherwise each message is tried once.
    bool Retry = false;
};

inline constexpr base::Duration kFirstPause(100 * base::Duration::Millisecond);
inline constexpr base::Duration kLongestPause(30 * base::Duration::Second);

// Opens a connection to the named pipe within the time-out; the caller closes it.
using DialFunc = std::function<base::Result<std::shared_ptr<base::Conn>>(const std::string& name,
                                                                         base::Duration timeout)>;

// Dials through the process's pipe client.
DialFunc pipeDialer();

// The sink of the event pipeline: delivers each message to the agent as one HTTP request on a
// connection of its own and requires status 200. A failed delivery is logged and dropped, or,
// with Retry, tried again until it reaches the agent.
class MalwareReporter {
  public:
    // `dial` defaults to the process's pipe client.
    MalwareReporter(std::shared_ptr<logger::Log> log, Config conf, DialFunc dial = {});

    // Delivers messages in channel order until the context is done or the channel is closed
    // and drained. A message being delivered is finished first; messages still queued when
    // the done signal is seen are not delivered.
    void Run(const base::Context& ctx, model::EventsChannel events);
    // Called after each message is finished, delivered or failed, before the next is taken; a
    // message still being tried again at the stop is not finished.
    void OnFinished(std::function<void()> finished) { finished_ = std::move(finished); }
    // Called once when Run returns.
    void OnStopped(std::function<void()> stopped) { stopped_ = std::move(stopped); }

    // Delivers one message; the error text starts with "send event: ".
    base::Error proccess(const base::Context& ctx, const model::MalwareDetectionMessage& message);
    // One complete exchange with the agent on a fresh connection, closed on every way out.
    base::Error send(const base::Context& ctx, const model::MalwareDetectionMessage& message);

  private:
    std::shared_ptr<logger::Log> log_;
    Config conf_;
    DialFunc dial_;
    // Delivers one message, tried again as Retry asks; false when the done signal came first.
    bool deliver(const base::Context& ctx, const model::MalwareDetectionMessage& message);

    std::function<void()> finished_;
    std::function<void()> stopped_;
    bool answered_ = false;  // the last exchange got an answer
};

}  // namespace reporter
