// A host agent for end-to-end tests: it serves the logger pipe and the client pipe over the
// project's own transport and keeps the raw bytes of everything the plugin sends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"

namespace e2e {

// The bound of every wait of a test: generous, since it only guards against a hang.
inline constexpr base::Duration kHangGuard(60 * base::Duration::Second);

struct AgentOptions {
    // The answer to every event request, sent whole; empty: accept and never answer.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    bool withLogger = true;
};

class FakeAgent {
public:
    FakeAgent(std::string clientPipe, std::string loggerPipe, AgentOptions options = {});
    ~FakeAgent();

    // The raw bytes of each event request, in arrival order, one per connection.
    std::vector<std::string> requests() const;
    // Everything received on the logger pipe so far.
    std::string logText() const;
    std::vector<std::string> logLines() const;

    // Wait until at least n requests arrived / `text` is in the log `times` times; false on
    // the hang guard.
    bool waitForRequests(size_t n) const;
    bool waitForLog(const std::string& text, size_t times = 1) const;
    // Waits until the plugin has closed its logger pipe connection.
    bool waitForLoggerClosed() const;

private:
    void serveLogger();
    void serveEvents();
    template <class Pred>
    bool waitFor(Pred pred) const;

    AgentOptions options_;
    std::shared_ptr<base::Listener> client_;
    std::shared_ptr<base::Listener> logger_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::string log_;
    bool loggerClosed_ = false;
    std::vector<std::shared_ptr<base::Conn>> held_;  // connections left unanswered
    std::thread loggerThread_;
    std::thread eventThread_;
};

// Reads one whole HTTP request (head and Content-Length body) from a connection.
std::string readRawRequest(base::Conn& conn);

// Sends one raw request to the plugin's server pipe and returns everything it answers, up to
// the end of the stream.
std::string askPlugin(const std::string& serverPipe, const std::string& rawRequest);

// A pipe name unique to this test process.
std::string uniquePipeName(const std::string& role);

}  // namespace e2e
