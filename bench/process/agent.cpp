/*
 * Plays the receiving end for a plugin under measurement, with one thread per Unix socket. The
 * logger thread appends what it reads to a text buffer; the event thread reads one request per
 * connection, answers it and updates the statistics. Both publish under one mutex and signal one
 * condition variable, on which the waiting methods block until their condition holds or time runs
 * out. Shutdown sets a flag first and then connects to each socket, so that a thread blocked in
 * accept wakes and sees it.
 */
#include "bench/process/agent.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace benchproc {

namespace {
constexpr std::string_view kOK = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
}  // namespace

// Spans the first accept to the last answer: 500 events in 0.25 s give 2000. With no events both
// times are equal and the result is 0.
double EventStats::perSecond() const {
    const double seconds = std::chrono::duration<double>(lastAnswered - firstAccepted).count();
    return seconds > 0 ? count / seconds : 0;
}

Agent::Agent(const std::string& dir)
    : loggerPath_(dir + "/logger.sock"), clientPath_(dir + "/client.sock") {
    loggerFd_ = listenUnix(loggerPath_);
    clientFd_ = listenUnix(clientPath_);
    // If either socket is missing no thread starts, which is why stop() tests joinable().
    if (!ok()) return;
    loggerThread_ = std::thread([this] { serveLogger(); });
    eventThread_ = std::thread([this] { serveEvents(); });
}

Agent::~Agent() {
    {
        std::lock_guard lock(mutex_);
        // Must be set before the wake-up connections, or a thread would take its one for a client
        // and go back to accept.
        stopping_ = true;
    }
    stop(loggerFd_, loggerPath_, loggerThread_);
    stop(clientFd_, clientPath_, eventThread_);
}

// A connection of our own wakes the accept, which then sees the stop.
void Agent::stop(int& fd, const std::string& path, std::thread& thread) {
    if (thread.joinable()) {
        const int wake = connectUnix(path);
        thread.join();
        if (wake >= 0) ::close(wake);
    }
    // Closed only after the join, so the thread never accepts on a closed or reused descriptor.
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(path.c_str());
}

void Agent::serveLogger() {
    char buf[4096];
    for (;;) {
        const int fd = accept4(loggerFd_, nullptr, nullptr, SOCK_CLOEXEC);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
        }
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            loggerOpen_ = true;
        }
        // One plugin at a time: it keeps its logger connection until it exits.
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof(buf));
            if (r <= 0) break;
            // Taken after the blocking read, so readers of the log are not held up while the
            // plugin is silent.
            std::lock_guard lock(mutex_);
            log_.append(buf, static_cast<size_t>(r));
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        loggerOpen_ = false;
        changed_.notify_all();
    }
}

void Agent::serveEvents() {
    std::string request;
    for (;;) {
        const int fd = accept4(clientFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Read before taking the mutex, so that waiting for the lock does not shift the start
        // time.
        const Clock::time_point accepted = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
        }
        if (fd < 0) continue;
        const bool whole = readHttpMessage(fd, request) && writeAll(fd, kOK);
        const Clock::time_point answered = Clock::now();
        ::close(fd);
        // An exchange that broke off is not counted.
        if (!whole) continue;
        std::lock_guard lock(mutex_);
        if (events_.count++ == 0) {
            events_.firstAccepted = accepted;
            events_.firstRequest = request;
        }
        events_.lastAnswered = answered;
        changed_.notify_all();
    }
}

void Agent::clearLog() {
    std::unique_lock lock(mutex_);
    // Gives up after 10 seconds and clears the text even if the connection is still open.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !loggerOpen_; });
    log_.clear();
}

std::string Agent::logText() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool Agent::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Searches all the text kept so far, so it finds a match split across two reads or received
    // before the call.
    return changed_.wait_for(lock, timeout, [&] { return log_.find(text) != std::string::npos; });
}

void Agent::resetEvents() {
    std::lock_guard lock(mutex_);
    events_ = EventStats{};
}

EventStats Agent::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool Agent::waitForEvents(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.count >= n; });
}

}  // namespace benchproc
