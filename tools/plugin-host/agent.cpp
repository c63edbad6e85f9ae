/*
 * Plays the agent's side of the plugin's pipes. LoggerSink and EventSink each wait for connections
 * on a thread of their own, begun by start and joined by stop, and print what arrives through the
 * shared Console. They hold the Console by reference, so it must outlive them. sendShutdown goes
 * the other way: it dials the plugin from the caller's thread, sends one request and prints the
 * answer.
 */
#include "tools/plugin-host/agent.hpp"

#include <chrono>
#include <cstdio>
#include <tuple>

#include "common/namedpipes/pipe.hpp"
#include "common/plugin/protocol/http/client.hpp"
#include "common/plugin/protocol/http/server.hpp"
#include "common/runtime/base/format.hpp"
#include "platform/base/deadline.hpp"

namespace pluginhost {
namespace {

// 1 MiB, the limit for event bodies and for the answer to a shutdown request.
constexpr size_t kMaxEventBody = 1 << 20;

// Takes off one carriage return at most, so a line ended by CR LF prints like one ended by LF.
std::string_view trimLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

void Console::line(std::string_view prefix, std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so the output shows at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

void Console::block(std::string_view text) {
    // back() below is undefined on empty text.
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

LoggerSink::LoggerSink(std::shared_ptr<base::Listener> listener, Console& console)
    : listener_(std::move(listener)), console_(console) {}

void LoggerSink::start() {
    thread_ = std::thread([this] { run(); });
}

void LoggerSink::stop() {
    // Not joinable means never started or already stopped, so the destructor may call stop again.
    if (!thread_.joinable()) return;
    std::ignore = listener_->Close();  // it only ends the accept loop
    // run leaves its read loop only on a read error or the end of the stream, so this waits for as
    // long as the plugin stays connected.
    thread_.join();
}

void LoggerSink::run() {
    // The plugin dials its logger pipe once and keeps the connection until it exits.
    base::AcceptResult accepted = listener_->Accept();
    if (!accepted.ok()) return;
    std::ignore = listener_->Close();  // no second plugin is served
    std::string pending;
    char buf[4096];
    for (;;) {
        base::IoResult r = accepted.value()->Read(buf);
        // A read may return bytes together with an error, so they are taken in before the error is
        // looked at.
        pending.append(buf, r.count);
        size_t start = 0;
        // Prints the complete lines and keeps the rest for the next read: "a\nb" prints "a" and
        // leaves "b" pending.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            console_.line("log | ",
                          trimLineEnd(std::string_view(pending).substr(start, nl - start)));
        }
        pending.erase(0, start);
        if (r.err) break;
    }
    if (!pending.empty()) console_.line("log | ", pending);
    std::ignore = accepted.value()->Close();  // everything was read
}

EventSink::EventSink(std::shared_ptr<base::Listener> listener, int status,
                     std::optional<long> holdAfter, Console& console,
                     std::function<void(long)> onEvent)
    : listener_(std::move(listener)),
      status_(status),
      holdAfter_(holdAfter),
      console_(console),
      onEvent_(std::move(onEvent)) {}

void EventSink::start() {
    thread_ = std::thread([this] { run(); });
}

void EventSink::stop() {
    if (!thread_.joinable()) return;
    // Releases a serve that is holding an event; without it the join below would never return.
    stopping_.close();
    std::ignore = listener_->Close();  // it only ends the accept loop
    thread_.join();
}

void EventSink::run() {
    for (;;) {
        base::AcceptResult accepted = listener_->Accept();
        if (!accepted.ok()) return;
        // Connections are served one after another, so while an event is held no further one is
        // accepted.
        serve(*accepted.value());
        std::ignore = accepted.value()->Close();  // the exchange is over
    }
}

void EventSink::serve(base::Conn& conn) {
    protocol::http::serverHTTP http(conn, conn);
    auto request = http.ReceiveRequest();
    if (!request) {
        // A peer that closes without sending a request is no fault and prints nothing.
        if (!request.error().is(base::endOfStream())) {
            console_.line("event | bad request: ", request.error().message());
        }
        return;
    }
    std::string body;
    if ((*request)->Body) {
        auto all = protocol::readAll(*(*request)->Body, kMaxEventBody);
        if (!all) {
            console_.line("event | bad request body: ", all.error().message());
            return;
        }
        body = std::move(*all);
    }
    // Counted only once the body is read, starting at 1. The counter is atomic because count() may
    // be called from other threads.
    const long n = ++count_;
    console_.line(base::format("event %d | ", n), body);
    // With holdAfter 2, events 1 and 2 are answered and 3 is held; with 0 the first is held
    // already. A held event does not reach onEvent_.
    if (holdAfter_ && n > *holdAfter_) {
        console_.line(base::format("event %d | ", n), "held: no answer");
        stopping_.wait();
        return;
    }

    protocol::Response response;
    response.Status = status_;
    response.TransactionID = (*request)->Headers.get(protocol::HeaderRequestID);
    response.Headers.set(protocol::HeaderContentType, protocol::ContentTypeText);
    if (base::Error err = http.SendResponse(response)) {
        console_.line("event | answer not sent: ", err.message());
    }
    // Runs on the sink's thread, even when the answer could not be sent. The callback must not
    // call stop, which would join the very thread it runs on.
    if (onEvent_) onEvent_(n);
}

base::Error sendShutdown(const std::string& serverPipe, const std::string& path,
                         base::Duration dialTimeout, Console& console) {
    // The plugin creates its pipe during start-up; give it the dial time-out to appear.
    const base::Deadline deadline = base::Deadline::after(dialTimeout.chrono());
    auto client = namedpipes::GetPipeClient();
    base::Result<std::shared_ptr<base::Conn>> conn = client->DialPipe(serverPipe, dialTimeout);
    // The deadline limits when a new attempt may begin; an attempt already begun still has its own
    // full time-out.
    while (!conn && !deadline.passed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        conn = client->DialPipe(serverPipe, dialTimeout);
    }
    if (!conn) return base::errorf("dial %s: %w", serverPipe, conn.error());
    base::Conn& c = **conn;
    protocol::Request request;
    request.Path = path;
    request.Headers.set(protocol::HeaderUserAgent, "plugin-host");
    request.Body = protocol::bodyOf("");
    protocol::http::clientHTTP http(c, c);
    base::Error err = http.SendRequest(request);
    if (!err) {
        auto response = http.ReceiveResponse();
        if (!response) {
            err = base::errorf("receive response: %w", response.error());
        } else {
            std::string body;
            if ((*response)->Body) {
                // A body that cannot be read leaves the text empty and is no error: the status is
                // still printed.
                if (auto all = protocol::readAll(*(*response)->Body, kMaxEventBody)) body = *all;
            }
            // Any status counts as an answer, so even a 500 is printed and returns no error.
            console.line("shutdown | ", base::format("%d %s", (*response)->Status, body));
        }
    } else {
        err = base::errorf("send request: %w", err);
    }
    std::ignore = c.Close();  // the exchange is over; its outcome is err
    return err;
}

}  // namespace pluginhost
