// A host agent for tests: it serves the client pipe (and the logger pipe if asked) over the
// project's own transport, or over in-memory connections, and keeps the raw bytes of
// everything it receives.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace testsupport {

// The bound of every wait of a test: generous, since it only guards against a hang.
inline constexpr base::Duration kHangGuard(60 * base::Duration::Second);

// What the agent does with one event connection once the request has been read: write (or
// not) and return whether the connection is to be held open instead of closed.
using Reply = std::function<bool(base::Conn& conn)>;

struct AgentOptions {
    // The answer to every event request, sent whole; empty: accept and never answer.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    bool withLogger = true;
    // When set, replaces `answer`.
    Reply reply = nullptr;
};

// A dial as the plugin's reporter makes it: a pipe name and the time-out.
using DialFunc = std::function<base::Result<std::shared_ptr<base::Conn>>(const std::string& name,
                                                                         base::Duration timeout)>;

class MemListener;

// Serves event connections one after the other, as the plugin sends them.
class FakeAgent {
  public:
    // On named pipes; aborts when a pipe cannot be created.
    FakeAgent(std::string clientPipe, std::string loggerPipe, AgentOptions options = {});
    // On in-memory connections, made by dialer(); there is no logger pipe.
    explicit FakeAgent(AgentOptions options);
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // In-memory mode: each call connects to this agent and notes the name and time-out it was
    // given.
    DialFunc dialer();
    std::vector<std::pair<std::string, base::Duration>> dials() const;
    // In-memory mode: whether every dialled client end has been closed.
    bool allClientsClosed() const;

    // The raw bytes of each event request, in arrival order, one per connection.
    std::vector<std::string> requests() const;
    // Everything received on the logger pipe so far.
    std::string logText() const;
    std::vector<std::string> logLines() const;

    // Wait until at least n requests arrived / n connections were answered and closed (or
    // held) / `text` is in the log `times` times; false on the hang guard.
    bool waitForRequests(size_t n) const;
    // Waits until a request holding `text` arrived; false on the hang guard.
    bool waitForRequestWith(const std::string& text) const;
    bool waitForServed(size_t n) const;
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
    std::shared_ptr<MemListener> memory_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    size_t served_ = 0;
    std::string log_;
    bool loggerClosed_ = false;
    std::vector<std::shared_ptr<base::Conn>> held_;  // connections left open
    std::vector<std::pair<std::string, base::Duration>> dials_;
    std::vector<std::shared_ptr<base::Conn>> dialled_;
    std::thread loggerThread_;
    std::thread eventThread_;
};

// Sends one raw request to the plugin's server pipe and returns everything it answers, up to
// the end of the stream.
std::string askPlugin(const std::string& serverPipe, const std::string& rawRequest);

}  // namespace testsupport
