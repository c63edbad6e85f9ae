#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/signal.hpp"

namespace pluginhost {

// Standard output shared by the agent's threads: whole lines, never interleaved.
class Console {
  public:
    void line(std::string_view prefix, std::string_view text);
    // Text as it is, ended with a line end when it has none, so what follows starts a line.
    void block(std::string_view text);

  private:
    std::mutex mutex_;
};

// The logger pipe: takes the plugin's one connection and prints every line it sends.
class LoggerSink {
  public:
    LoggerSink(std::shared_ptr<base::Listener> listener, Console& console);
    ~LoggerSink() { stop(); }
    void start();
    // Closes the pipe and waits for the reader; what the plugin sent before is printed.
    void stop();

  private:
    void run();

    std::shared_ptr<base::Listener> listener_;
    Console& console_;
    std::thread thread_;
};

// The client pipe: answers every event request with one status and counts the events.
// With `holdAfter`, the events after that many are taken and never answered, as a hung agent
// does, until the sink stops.
class EventSink {
  public:
    EventSink(std::shared_ptr<base::Listener> listener, int status, std::optional<long> holdAfter,
              Console& console, std::function<void(long count)> onEvent);
    ~EventSink() { stop(); }
    void start();
    void stop();
    long count() const { return count_; }

  private:
    void run();
    void serve(base::Conn& conn);

    std::shared_ptr<base::Listener> listener_;
    int status_;
    std::optional<long> holdAfter_;
    base::Signal stopping_;
    Console& console_;
    std::function<void(long)> onEvent_;
    std::atomic<long> count_{0};
    std::thread thread_;
};

// Asks the plugin to stop: one request to its shutdown route. The answer is printed.
base::Error sendShutdown(const std::string& serverPipe, const std::string& path,
                         base::Duration dialTimeout, Console& console);

}  // namespace pluginhost
