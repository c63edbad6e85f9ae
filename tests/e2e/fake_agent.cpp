/*
 * Plays the agent's side of the pipes for end-to-end tests and offers helpers to talk to the
 * plugin. One thread accepts event connections one after another and stores their raw requests; an
 * optional second thread collects the text of a single logger connection. Both put their results
 * under mutex_ and signal changed_, on which the waitFor calls sleep until their condition holds
 * or kHangGuard runs out.
 */
#include "tests/e2e/fake_agent.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "common/namedpipes/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/win32.hpp"
#include "tests/support/read_request.hpp"
#include "tests/support/system.hpp"

namespace e2e {

// Both pipes exist before the constructor returns, so a plugin started afterwards finds them. A
// pipe that cannot be created aborts the test process.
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

// Closing the listeners makes a pending Accept fail, which lets the threads leave; only after the
// joins are the unanswered connections closed, when nothing can add to held_ any more.
FakeAgent::~FakeAgent() {
    client_->Close();
    if (logger_) logger_->Close();
    eventThread_.join();
    if (loggerThread_.joinable()) loggerThread_.join();
    std::lock_guard lock(mutex_);
    for (auto& c : held_) c->Close();
}

void FakeAgent::serveLogger() {
    auto accepted = logger_->Accept();
    if (!accepted.ok()) return;
    char buf[4096];
    for (;;) {
        base::IoResult r = accepted.value()->Read(buf);
        {
            std::lock_guard lock(mutex_);
            // The bytes are stored before the error is looked at, so text arriving together with
            // the end of the stream is kept.
            log_.append(buf, r.count);
            if (r.err) loggerClosed_ = true;
        }
        changed_.notify_all();
        if (r.err) break;
    }
    accepted.value()->Close();
}

void FakeAgent::serveEvents() {
    for (;;) {
        auto accepted = client_->Accept();
        if (!accepted.ok()) return;
        std::string raw = readRawRequest(*accepted.value());
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(raw);
        }
        changed_.notify_all();
        // Without a configured answer the connection is kept open and silent until the destructor,
        // so the sender sees neither a reply nor a close.
        if (options_.answer.empty()) {
            std::lock_guard lock(mutex_);
            held_.push_back(accepted.value());
            continue;
        }
        base::writeAll(*accepted.value(), options_.answer);
        accepted.value()->Close();
    }
}

// The predicate runs with mutex_ held, so it must read the fields directly; calling logText or
// requests from it would lock mutex_ again. A timeout returns the predicate's last result.
template <class Pred>
bool FakeAgent::waitFor(Pred pred) const {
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

// Only finished lines are returned, without their newline: "a\nb" gives just "a".
std::vector<std::string> FakeAgent::logLines() const {
    std::vector<std::string> lines;
    const std::string text = logText();
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

bool FakeAgent::waitForRequests(size_t n) const {
    return waitFor([&] { return requests_.size() >= n; });
}

bool FakeAgent::waitForLog(const std::string& text, size_t times) const {
    return waitFor([&] {
        size_t found = 0;
        // Matches do not overlap, and the search stops once enough are found: "aa" occurs twice in
        // "aaaa".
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

std::string readRawRequest(base::Conn& conn) {
    return testsupport::readRequest(conn);
}

// Sends one request and reads until the connection reports an error, which marks the end of the
// answer. A failed dial comes back as "dial failed: " text, so a caller searching for an expected
// reply simply does not find it.
std::string askPlugin(const std::string& serverPipe, const std::string& rawRequest) {
    // The plugin creates its pipe during start-up, which nothing else announces when it
    // logs to standard error: keep dialling while the pipe does not exist yet.
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard.chrono();
    auto conn = namedpipes::GetPipeClient()->DialPipe(serverPipe, kHangGuard);
    // Only a pipe that does not exist yet is retried; other errors end the loop at once.
    while (!conn && namedpipes::errorCode(conn.error()) == ERROR_FILE_NOT_FOUND &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        conn = namedpipes::GetPipeClient()->DialPipe(serverPipe, kHangGuard);
    }
    if (!conn) return "dial failed: " + conn.error().message();
    base::writeAll(**conn, rawRequest);
    std::string answer;
    char buf[4096];
    for (;;) {
        base::IoResult r = (*conn)->Read(buf);
        answer.append(buf, r.count);
        if (r.err) break;
    }
    (*conn)->Close();
    return answer;
}

// The process id separates test processes running side by side, the counter separates calls within
// one.
std::string uniquePipeName(const std::string& role) {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\mdp-e2e-" + std::to_string(testsupport::processId()) + "-" +
           std::to_string(++counter) + "-" + role;
}

}  // namespace e2e
