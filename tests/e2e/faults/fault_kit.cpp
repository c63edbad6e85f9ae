/*
 * Starts plugin runs on pipe names chosen beforehand, plays badly behaved peers on those pipes and
 * searches the logs that result. A failed dial comes back as text in place of the answer, so a
 * test that compares strings shows the reason. Polling loops and connection deadlines share one
 * hang guard, expressed once on the steady clock and once as a base::Time. StalledLogger needs an
 * order of calls: construct it before the plugin starts, let waitUntilFull accept the connection,
 * then use backlog or drain, which find nothing before that.
 */
#include "tests/e2e/faults/fault_kit.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/namedpipes/event/conn.hpp"
#include "common/namedpipes/pipe.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/win32.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"

namespace faults {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kGarbageBytes[] = "\x16\x03\x01 \x00\xff\xfe not http at all\r\n\r\n";
// The length is passed explicitly because the bytes contain a zero: built from the bare pointer,
// the string would end after four bytes. The subtraction drops the literal's own terminator.
const std::string kGarbage(kGarbageBytes, sizeof kGarbageBytes - 1);

Clock::time_point guardEnd() {
    return Clock::now() + testsupport::kHangGuard.chrono();
}

// An absolute end for a whole conversation: set once on a connection, it is not renewed by each
// read or write.
base::Time wallGuardEnd() {
    return base::Clock::now() +
           std::chrono::duration_cast<base::Clock::duration>(testsupport::kHangGuard.chrono());
}

}  // namespace

PipeNames freshPipeNames() {
    return {testsupport::uniquePipeName("server"), testsupport::uniquePipeName("client"),
            testsupport::uniquePipeName("logger")};
}

std::unique_ptr<e2e::PluginRun> pluginRun(const PipeNames& names, const std::string& configJson,
                                          const std::string& events) {
    // The run is returned unstarted, so a test can still replace a pipe name before it builds the
    // arguments.
    auto run = std::make_unique<e2e::PluginRun>(configJson, events);
    run->serverPipe = names.server;
    run->clientPipe = names.client;
    run->loggerPipe = names.logger;
    return run;
}

std::string askGuarded(const std::string& pipe, const std::string& request,
                       base::Duration dialWithin) {
    // The plugin creates its pipe during start-up, which it announces nowhere: the event
    // back-end's dial waits for a pipe that does not exist yet.
    auto conn = namedpipes::event::DialTimeout(pipe, dialWithin);
    if (!conn) return "dial failed: " + conn.error().message();
    base::Conn& c = **conn;
    (void)c.SetDeadline(wallGuardEnd());
    std::string answer;
    // A failed write does not end the exchange: whatever the plugin still answered is read and
    // appended after the error text.
    if (base::IoResult w = base::writeAll(c, request); w.err) {
        answer = "write failed: " + w.err.message();
    }
    char buf[4096];
    for (;;) {
        base::IoResult r = c.Read(buf);
        // Bytes are kept before the error is looked at, since one read may report both.
        answer.append(buf, r.count);
        if (r.err) {
            if (r.err.timeout()) answer += "<hang guard>";
            break;
        }
    }
    (void)c.Close();
    return answer;
}

testsupport::AgentOptions scripted(testsupport::Reply reply) {
    testsupport::AgentOptions options;
    options.withLogger = false;
    options.reply = std::move(reply);
    return options;
}

StalledLogger::StalledLogger(const std::string& socketPath) : path_(socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The longest accepted path is one byte shorter than sun_path, which leaves the zeroed last
    // byte as terminator.
    if (path_.size() >= sizeof addr.sun_path) std::abort();
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // From listen on, the kernel completes connections by itself, so the plugin can connect and
    // write before waitUntilFull accepts. bind fails on an existing file, hence the unlink first.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        std::abort();
    }
}

StalledLogger::~StalledLogger() {
    if (connFd_ >= 0) ::close(connFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
    ::unlink(path_.c_str());
}

size_t StalledLogger::backlog() const {
    int queued = 0;
    // Zero also stands for "not accepted yet" and for a failed query, so it never counts as a full
    // socket.
    if (connFd_ < 0 || ::ioctl(connFd_, SIOCINQ, &queued) != 0) return 0;
    return static_cast<size_t>(queued);
}

bool StalledLogger::waitUntilFull() {
    const auto giveUp = guardEnd();
    if (connFd_ < 0) {
        pollfd p{listenFd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        // accept4 alone could block for ever; polling first bounds the wait for the plugin's
        // connection.
        if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
        connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connFd_ < 0) return false;
    }
    // Sampled: nothing announces that a writer on the other side has blocked.
    size_t last = 0;
    int stable = 0;
    while (Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = backlog();
        // Any change, or an empty socket, restarts the count. Readings of 0, 4096, 4096 give 0, 0,
        // 1; ten repeats in a row, about half a second, mean full.
        stable = (now == last && now > 0) ? stable + 1 : 0;
        last = now;
        if (stable >= 10) return true;
    }
    return false;
}

std::string StalledLogger::drain() {
    std::string text;
    if (connFd_ < 0) return text;
    const auto giveUp = guardEnd();
    char buf[65536];
    while (Clock::now() < giveUp) {
        pollfd p{connFd_, POLLIN, 0};
        // Short waits let the loop check the guard again while the plugin is silent but still
        // connected.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(connFd_, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::vector<std::string> storm(const std::string& pipe, const std::vector<ClientKind>& kinds) {
    // Sized up front and never resized: each thread writes only its own element, so the answers
    // need no lock.
    std::vector<std::string> answers(kinds.size());
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> clients;
    clients.reserve(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        clients.emplace_back([&, i] {
            {
                std::unique_lock lock(mutex);
                // The predicate also lets through a thread that gets here after notify_all has
                // already run.
                go.wait(lock, [&] { return started; });
            }
            auto conn = namedpipes::GetPipeClient()->DialPipe(pipe, testsupport::kHangGuard);
            if (!conn) {
                answers[i] = "<dial: " + conn.error().message() + ">";
                return;
            }
            base::Conn& c = **conn;
            (void)c.SetDeadline(wallGuardEnd());
            std::string sent;
            switch (kinds[i]) {
                case ClientKind::NotFound:
                    sent = kNotFoundRequest;
                    break;
                case ClientKind::Garbage:
                    sent = kGarbage;
                    break;
                case ClientKind::Half:
                    sent = "POST /malware/shu";
                    break;
                case ClientKind::Silent:
                    break;
            }
            if (!sent.empty()) (void)base::writeAll(c, sent);
            std::string answer;
            // The half client closes at once without reading, so its answer stays empty.
            if (kinds[i] != ClientKind::Half) {
                char buf[4096];
                for (;;) {
                    base::IoResult r = c.Read(buf);
                    answer.append(buf, r.count);
                    if (r.err) {
                        if (!r.err.is(base::endOfStream())) answer += "<" + r.err.message() + ">";
                        break;
                    }
                }
            }
            (void)c.Close();
            answers[i] = std::move(answer);
        });
    }
    {
        std::lock_guard lock(mutex);
        started = true;
    }
    go.notify_all();
    for (auto& t : clients) t.join();
    return answers;
}

// The result begins with `from` itself: looking for "b=" in "a=1 b=2\nc" gives "b=2". Without a
// match it is empty.
std::string lineAfter(const std::string& text, const std::string& from) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return "";
    const size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

size_t countLines(const std::string& text, const std::string& part) {
    size_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end counts too: "x x\ny\nx" holds "x" in 2 lines, the first
        // counted once despite its two matches.
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(start, end - start).find(part) !=
            std::string_view::npos) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

}  // namespace faults
