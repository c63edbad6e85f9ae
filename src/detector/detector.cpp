#include "src/detector/detector.hpp"

#include <thread>
#include <utility>

#include "common/runtime/base/format.hpp"
#include "common/runtime/base/timer.hpp"
#include "src/detector/events_file.hpp"
#include "src/entity/context.hpp"

namespace detector {
namespace {

// Reads the events file on a thread of its own: a read that never ends (a FIFO nobody writes,
// a share that stopped answering) must not keep the detector from its done signal. The thread
// owns everything it touches, so it may outlive the detector.
base::Channel<ReadEventsResult> readAside(std::string path) {
    base::Channel<ReadEventsResult> result(1);
    std::thread([result, path = std::move(path)] { (void)result.send(readEvents(path)); }).detach();
    return result;
}

}  // namespace

MalwareDetector::MalwareDetector(model::EventsChannel events, std::shared_ptr<logger::Log> log,
                                 Config conf)
    : events_(std::move(events)), log_(std::move(log)), conf_(std::move(conf)) {}

void MalwareDetector::Run(const base::Context& ctx) {
    const std::string transaction = entity::GetTransactionContextValue(ctx);
    const base::Signal done = ctx.done();

    if (conf_.EventsDelay.count() <= 0) {
        // A ticker cannot run without a positive period; emitting nothing is the only pace
        // that neither spins nor floods the agent.
        log_->Error(transaction,
                    base::format("events delay must be positive: %s", conf_.EventsDelay),
                    "Malware detector: unable to start, stand by mode");
    } else {
        ReadEventsResult read;
        const auto status = readAside(conf_.MalwareSource).receiveOrDone(read, &done);
        if (status == base::Channel<ReadEventsResult>::Status::Ok) {
            if (read.err) {
                log_->Error(transaction, read.err.message(),
                            "Malware detector: unable to read events file");
            }
            if (!emit(ctx, transaction, read.events)) {
                log_->Info(transaction, "Malware detector: there are no events, stand by mode");
            }
        }
    }
    done.wait();
    log_->Info(transaction, "Malware detector: received done signal, terminating controller");
    events_.close();
}

bool MalwareDetector::emit(const base::Context& ctx, const std::string& transaction, queue& lines) {
    const base::Signal done = ctx.done();
    base::Ticker ticker(conf_.EventsDelay);
    base::Time tick;
    // The done signal wins over a tick that is ready at the same moment, so a stop is not
    // delayed by the lines still queued.
    while (!done.isClosed()) {
        if (ticker.channel().receiveOrDone(tick, &done) != base::Channel<base::Time>::Status::Ok) {
            return true;
        }
        auto [line, found] = lines.get();
        if (!found) {
            ticker.stop();
            return false;
        }
        model::MalwareDetectionMessage message{
            .Hostname = std::string(kLoopbackHostname),
            .Source = std::string(kEventSource),
            .Message = std::move(line),
            .CreatedAt = base::localTimestamp(base::Clock::now()),
        };
        // Room in the channel is the reporter's only back-pressure; the done signal still
        // ends the wait, so a stalled reporter cannot hold up an orderly stop.
        if (events_.sendOrDone(std::move(message), &done) == model::EventsChannel::Status::Done) {
            return true;
        }
    }
    return true;
}

}  // namespace detector
