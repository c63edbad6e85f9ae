/*
 * Plays the agent's side of the event and logger connections, with a thread for each, so a test
 * can drive a client and then look at what arrived. The event thread takes a connection, stores
 * its request, answers, then closes or holds it before accepting the next. Both threads record
 * results under mutex_ and signal changed_; the wait methods sleep on that pair, and the getters
 * return copies taken under the same lock.
 */
#include "tests/support/fake_agent.hpp"

#include <cstdlib>
#include <tuple>

#include "common/namedpipes/event/conn.hpp"
#include "common/namedpipes/pipe.hpp"
#include "tests/support/mem_conn.hpp"
#include "tests/support/read_request.hpp"

namespace testsupport {

FakeAgent::FakeAgent(std::string clientPipe, std::string loggerPipe, AgentOptions options)
    : options_(std::move(options)) {
    auto server = namedpipes::GetPipeServer();
    auto client = server->CreatePipe(clientPipe, nullptr);
    if (!client) std::abort();
    client_ = *client;
    if (options_.withLogger) {
        auto logger = server->CreatePipe(loggerPipe, nullptr);
        if (!logger) std::abort();
        logger_ = *logger;
        loggerThread_ = std::thread([this] { serveLogger(); });
    }
    eventThread_ = std::thread([this] { serveEvents(); });
}

FakeAgent::FakeAgent(AgentOptions options)
    : options_(std::move(options)), memory_(std::make_shared<MemListener>()) {
    options_.withLogger = false;
    client_ = memory_;
    eventThread_ = std::thread([this] { serveEvents(); });
}

// serveEvents leaves its loop only when Accept fails, so the listeners are closed before the
// joins. A request still being read delays the join until its client finishes or closes.
FakeAgent::~FakeAgent() {
    (void)client_->Close();
    if (logger_) (void)logger_->Close();
    eventThread_.join();
    if (loggerThread_.joinable()) loggerThread_.join();
    std::lock_guard lock(mutex_);
    for (auto& c : held_) (void)c->Close();
}

DialFunc FakeAgent::dialer() {
    // The function captures this, so the agent must outlive it. It needs the in-memory
    // constructor: memory_ is null with named pipes.
    return [this](const std::string& name,
                  base::Duration timeout) -> base::Result<std::shared_ptr<base::Conn>> {
        std::shared_ptr<base::Conn> client = memory_->dial();
        std::lock_guard lock(mutex_);
        dials_.emplace_back(name, timeout);
        dialled_.push_back(client);
        return client;
    };
}

std::vector<std::pair<std::string, base::Duration>> FakeAgent::dials() const {
    std::lock_guard lock(mutex_);
    return dials_;
}

bool FakeAgent::allClientsClosed() const {
    std::lock_guard lock(mutex_);
    for (const auto& c : dialled_) {
        // The cast holds because dialled_ gets only ends from MemListener::dial. With no dials the
        // result is true.
        if (!static_cast<const MemConn&>(*c).closed()) return false;
    }
    return true;
}

void FakeAgent::serveLogger() {
    auto accepted = logger_->Accept();
    if (!accepted.ok()) return;
    char buf[4096];
    for (;;) {
        base::IoResult r = accepted.value()->Read(buf);
        {
            std::lock_guard lock(mutex_);
            log_.append(buf, r.count);
            if (r.err) loggerClosed_ = true;
        }
        changed_.notify_all();
        if (r.err) break;
    }
    (void)accepted.value()->Close();
}

void FakeAgent::serveEvents() {
    for (;;) {
        auto accepted = client_->Accept();
        if (!accepted.ok()) return;
        // Read without the lock, as this blocks until the client has sent its request; waiters can
        // still check meanwhile.
        std::string raw = readRequest(*accepted.value());
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(raw));
        }
        changed_.notify_all();
        bool hold = options_.answer.empty();
        if (options_.reply) {
            hold = options_.reply(*accepted.value());
        } else if (!hold) {
            base::writeAll(*accepted.value(), options_.answer);
        }
        if (!hold) (void)accepted.value()->Close();
        {
            std::lock_guard lock(mutex_);
            // The stored pointer keeps a held connection open after this pass. served_ rises only
            // after the answer and any close, so waitForServed does not return ahead of them.
            if (hold) held_.push_back(accepted.value());
            ++served_;
        }
        changed_.notify_all();
    }
}

template <class Pred>
bool FakeAgent::waitFor(Pred pred) const {
    // pred runs with mutex_ held, so it must read the members directly: calling requests() or
    // logText() there would lock the mutex twice.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard.chrono(), pred);
}

std::vector<std::string> FakeAgent::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string FakeAgent::logText() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> FakeAgent::logLines() const {
    std::vector<std::string> lines;
    const std::string text = logText();
    size_t start = 0;
    // Text after the last newline is left out: "a\nb" gives just "a".
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

bool FakeAgent::waitForRequests(size_t n) const {
    return waitFor([&] { return requests_.size() >= n; });
}

bool FakeAgent::waitForRequestWith(const std::string& text) const {
    // Kept across wake-ups so each request is searched once; this works because requests_ only
    // grows.
    size_t checked = 0;
    return waitFor([&] {
        for (; checked < requests_.size(); ++checked) {
            if (requests_[checked].find(text) != std::string::npos) return true;
        }
        return false;
    });
}

bool FakeAgent::waitForServed(size_t n) const {
    return waitFor([&] { return served_ >= n; });
}

bool FakeAgent::waitForLog(const std::string& text, size_t times) const {
    return waitFor([&] {
        size_t found = 0;
        // Matches do not overlap, as the search resumes past each one: "aa" in "aaaa" is found at
        // 0 and 2, so times = 2 succeeds and 3 does not.
        for (size_t at = log_.find(text); at != std::string::npos && found < times;
             at = log_.find(text, at + text.size())) {
            ++found;
        }
        return found >= times;
    });
}

bool FakeAgent::waitForLoggerClosed() const {
    return waitFor([&] { return loggerClosed_; });
}

std::string askPlugin(const std::string& serverPipe, const std::string& rawRequest) {
    // The plugin creates its pipe during start-up, which nothing else announces when it logs to
    // standard error: the event back-end's dial waits for a pipe that does not exist yet.
    auto conn = namedpipes::event::DialTimeout(serverPipe, kHangGuard);
    if (!conn) return "dial failed: " + conn.error().message();
    base::writeAll(**conn, rawRequest);
    std::string answer;
    char buf[4096];
    for (;;) {
        base::IoResult r = (*conn)->Read(buf);
        answer.append(buf, r.count);
        if (r.err) break;
    }
    std::ignore = (*conn)->Close();
    return answer;
}

}  // namespace testsupport
