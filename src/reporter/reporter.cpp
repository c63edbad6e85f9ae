/*
 * Takes detection messages off a channel one at a time and sends each as an HTTP request over a
 * newly dialed connection. Run hands a message to deliver, which repeats the exchange in send as
 * the configuration allows and reduces the outcome to one answer: go on or stop. The answered_
 * field links the two: send sets it once a response has been read, and deliver clears it before
 * each attempt. It has no lock, so one thread at a time may use a reporter.
 */
#include "src/reporter/reporter.hpp"

#include <algorithm>
#include <utility>

#include "common/plugin/protocol/body.hpp"
#include "common/plugin/protocol/headers.hpp"
#include "common/plugin/protocol/http/client.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/timer.hpp"
#include "src/entity/context.hpp"

namespace reporter {
namespace {

constexpr std::string_view kUserAgent = "longRunningPlugin";
constexpr std::string_view kPersistData = "true";

// Closes the connection when the exchange ends, whatever the outcome.
class CloseOnExit {
  public:
    explicit CloseOnExit(std::shared_ptr<base::Conn> conn) : conn_(std::move(conn)) {}
    ~CloseOnExit() { (void)conn_->Close(); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

  private:
    std::shared_ptr<base::Conn> conn_;
};

}  // namespace

MalwareReporter::MalwareReporter(std::shared_ptr<logger::Log> log, Config conf, DialFunc dial)
    : log_(std::move(log)), conf_(std::move(conf)), dial_(dial ? std::move(dial) : pipeDialer()) {}

void MalwareReporter::Run(const base::Context& ctx, model::EventsChannel events) {
    // Calls the stop callback on every way out of Run, an exception included. It is declared
    // first, so it runs after the other locals are gone. It refers to the member itself, and the
    // callback must not throw, because it runs in a destructor.
    struct OnReturn {
        std::function<void()>& stopped;
        ~OnReturn() {
            if (stopped) stopped();
        }
    } onReturn{stopped_};
    const std::string transaction = entity::GetTransactionContextValue(ctx);
    const base::Signal done = ctx.done();
    for (;;) {
        // Checked first so that queued messages do not delay a stop.
        model::MalwareDetectionMessage message;
        const auto status = done.isClosed() ? model::EventsChannel::Status::Done
                                            : events.receiveOrDone(message, &done);
        if (status == model::EventsChannel::Status::Done) {
            log_->Info(transaction,
                       "Malware reporter: received done signal, terminating controller");
            return;
        }
        if (status == model::EventsChannel::Status::Closed) {
            log_->Info(transaction,
                       "Malware reporter: events chan is closed, terminating controller");
            return;
        }
        if (!deliver(ctx, message)) {
            log_->Info(transaction,
                       "Malware reporter: received done signal, terminating controller");
            return;
        }
        // Reached for refused and dropped messages too, since deliver returns true for them; one
        // call matches one message taken from the channel.
        if (finished_) finished_();
    }
}

// True means the message is settled, whether accepted or given up, and false only that the stop
// came during a pause. The stop is not looked at while an exchange is under way.
bool MalwareReporter::deliver(const base::Context& ctx,
                              const model::MalwareDetectionMessage& message) {
    const std::string transaction = entity::GetTransactionContextValue(ctx);
    const base::Signal done = ctx.done();
    base::Duration pause = kFirstPause;
    for (int attempt = 1;; ++attempt) {
        // A failed dial leaves send before it touches this field, so a true left by the previous
        // message would end the retries at once.
        answered_ = false;
        base::Error err = proccess(ctx, message);
        if (!err) {
            if (attempt > 1) {
                log_->Info(transaction, base::format("Malware reporter: event delivered after %d "
                                                     "attempts",
                                                     attempt));
            }
            return true;
        }
        // The agent answered: it saw the event and refused it, which trying again won't change.
        if (!conf_.Retry || answered_) {
            log_->Error(transaction, err.message(), "Unable to proccess event");
            return true;
        }
        // One record per message, however long the agent stays away.
        if (attempt == 1) {
            log_->Error(transaction, err.message(),
                        "Unable to proccess event, trying it again until the agent takes it");
        }
        const base::Timer timer = base::Timer::after(pause);
        // Index 0 is the done signal, so a stop ends even the longest pause early.
        if (base::waitAny({done, timer.fired()}) == 0) return false;
        // The pauses run 100 ms, 200 ms, 400 ms and so on up to 25.6 s; the next doubling, 51.2 s,
        // is cut to 30 s and stays there.
        pause = std::min(base::Duration(pause.count() * 2), kLongestPause);
    }
}

base::Error MalwareReporter::proccess(const base::Context& ctx,
                                      const model::MalwareDetectionMessage& message) {
    if (base::Error err = send(ctx, message)) return base::errorf("send event: %w", err);
    return {};
}

base::Error MalwareReporter::send(const base::Context& ctx,
                                  const model::MalwareDetectionMessage& message) {
    auto dialed = dial_(conf_.AgentPipe, conf_.DialTimeout);
    if (!dialed.ok()) return base::errorf("dial client pipe: %w", dialed.error());
    std::shared_ptr<base::Conn> conn = std::move(dialed).value();
    // Declared before the client, so the connection is closed only after the client that reads and
    // writes through it is destroyed.
    CloseOnExit closer(conn);

    // The answer's body is never used: it is read and dropped as it arrives, whatever its size.
    protocol::http::clientHTTP client(*conn, *conn, protocol::http::ReadLimits{.maxBody = 0});
    protocol::Request request;
    request.Headers.set(protocol::HeaderUserAgent, kUserAgent);
    request.Headers.set(protocol::HeaderBrokerPath, conf_.BrokerDataPath);
    request.Headers.set(protocol::HeaderPersistData, kPersistData);
    // The identifier comes from the context, so each event and each retry under the same context
    // carries the same one.
    request.Headers.set(protocol::HeaderRequestID, entity::GetTransactionContextValue(ctx));
    request.Path = conf_.AgentDataPath;

    auto json = model::marshalJSON(message);
    if (!json.ok()) return base::errorf("marshal data: %w", json.error());
    request.Body = protocol::bodyOf(std::move(json).value());

    if (base::Error err = client.SendRequest(request)) {
        return base::errorf("send request: %w", err);
    }
    auto response = client.ReceiveResponse();
    if (!response.ok()) return base::errorf("receive response: %w", response.error());
    // Set before the status is checked, so that a 500, for example, returns an error but still
    // counts as an answer and is not retried.
    answered_ = true;
    const protocol::ResponseStatus status = response.value()->Status;
    if (status != protocol::StatusOK) return base::errorf("agent returned status: %d", status);
    return {};
}

}  // namespace reporter
