// The host agent's side for the process benchmarks, on plain Unix sockets: a logger sink
// that keeps the text it receives, and an event sink that answers every request with 200 at
// once and notes when the exchanges began and ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "bench/process/unix_io.hpp"

namespace benchproc {

struct EventStats {
    size_t count = 0;
    Clock::time_point firstAccepted;  // the first exchange's connection
    Clock::time_point lastAnswered;   // the last exchange's answer written
    std::string firstRequest;         // the bytes of the first request, whole

    double perSecond() const;
};

class Agent {
  public:
    // Listens at dir/logger.sock and dir/client.sock.
    explicit Agent(const std::string& dir);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool ok() const { return loggerFd_ >= 0 && clientFd_ >= 0; }
    const std::string& loggerPath() const { return loggerPath_; }
    const std::string& clientPath() const { return clientPath_; }

    // Waits until the last plugin's logger connection has ended, then forgets its text.
    void clearLog();
    std::string logText() const;
    // False when `text` has not arrived on the logger pipe within `timeout`.
    bool waitForLog(std::string_view text, std::chrono::milliseconds timeout) const;

    void resetEvents();
    EventStats events() const;
    bool waitForEvents(size_t n, std::chrono::milliseconds timeout) const;

  private:
    void serveLogger();
    void serveEvents();
    void stop(int& fd, const std::string& path, std::thread& thread);

    std::string loggerPath_, clientPath_;
    int loggerFd_ = -1, clientFd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool loggerOpen_ = false;
    std::string log_;
    EventStats events_;
    std::thread loggerThread_, eventThread_;
};

}  // namespace benchproc
