#include "src/detector/detector.hpp"

#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/runtime/base/format.hpp"
#include "common/runtime/base/timer.hpp"
#include "src/detector/events_file.hpp"
#include "src/detector/follower.hpp"
#include "src/detector/state_file.hpp"
#include "src/entity/context.hpp"

namespace detector {
namespace {

// Reads the events file on a thread of its own: a read that never ends (a FIFO nobody writes,
// a share that stopped answering) must not keep the detector from its done signal. The thread
// owns everything it touches, so it may outlive the detector.
// A file too large for the memory at hand, or no thread to read it on, is a failed read: an
// error record and the stand-by, never the end of the process.
base::Channel<ReadEventsResult> readAside(std::string path) {
    base::Channel<ReadEventsResult> result(1);
    const auto failed = [](const char* what) {
        ReadEventsResult r;
        r.err = base::errorf("file scan: %s", what);
        return r;
    };
    try {
        std::thread([result, path = std::move(path), failed] {
            std::optional<ReadEventsResult> read;
            try {
                read.emplace(readEvents(path));
            } catch (const std::bad_alloc&) {
                read.reset();  // what was read so far is given back first
                read.emplace(failed("not enough memory for the events file"));
            }
            (void)result.send(std::move(*read));
        }).detach();
    } catch (const std::system_error& e) {
        (void)result.send(failed(e.what()));
    }
    return result;
}

}  // namespace

MalwareDetector::MalwareDetector(model::EventsChannel events, std::shared_ptr<logger::Log> log,
                                 Config conf)
    : events_(std::move(events)), log_(std::move(log)), conf_(std::move(conf)) {
    if (conf_.Follow && !conf_.StateFile.empty()) {
        progress_ = std::make_shared<Progress>(conf_.StateFile, log_);
    }
}

std::function<void()> MalwareDetector::Finished() const {
    if (!progress_) return {};
    return [progress = progress_] { progress->finished(); };
}

std::function<void()> MalwareDetector::Stopped() const {
    if (!progress_) return {};
    return [progress = progress_] { progress->flush(); };
}

void MalwareDetector::Run(const base::Context& ctx) {
    const std::string transaction = entity::GetTransactionContextValue(ctx);
    const base::Signal done = ctx.done();

    if (conf_.EventsDelay.count() <= 0) {
        // A ticker cannot run without a positive period; emitting nothing is the only pace
        // that neither spins nor floods the agent.
        log_->Error(transaction,
                    base::format("events delay must be positive: %s", conf_.EventsDelay),
                    "Malware detector: unable to start, stand by mode");
    } else if (conf_.Follow) {
        follow(ctx, transaction);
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
        if (ticker.receiveOrDone(tick, &done) != base::Ticker::Status::Ok) {
            return true;
        }
        std::optional<std::string> line = lines.get();
        if (!line) {
            ticker.stop();
            return false;
        }
        if (!sendLine(done, std::move(*line))) return true;
    }
    return true;
}

bool MalwareDetector::sendLine(const base::Signal& done, std::string line) {
    model::MalwareDetectionMessage message{
        .Hostname = std::string(kLoopbackHostname),
        .Source = std::string(kEventSource),
        .Message = std::move(line),
        .CreatedAt = base::localTimestamp(base::Clock::now()),
    };
    // Room in the channel is the reporter's only back-pressure; the done signal still ends the
    // wait, so a stalled reporter cannot hold up an orderly stop.
    return events_.sendOrDone(std::move(message), &done) != model::EventsChannel::Status::Done;
}

void MalwareDetector::follow(const base::Context& ctx, const std::string& transaction) {
    using Status = base::Channel<FollowItem>::Status;
    const base::Signal done = ctx.done();
    std::optional<Position> resume;
    if (progress_) resume = progress_->load(transaction);
    auto follower = std::make_shared<Follower>(conf_.MalwareSource, resume);
    const base::Channel<FollowItem> items = followAside(follower, done);
    std::optional<base::Ticker> ticker;
    ticker.emplace(conf_.EventsDelay);
    base::Time tick;
    bool due = false;  // a tick was taken and no line has used it yet
    for (;;) {
        if (!due && ticker->receiveOrDone(tick, &done) != base::Ticker::Status::Ok) {
            break;
        }
        due = true;
        FollowItem item;
        Status status = items.tryReceive(item);
        if (status == Status::Empty) {
            // Nothing to send: no ticks while waiting, so an idle detector costs nothing.
            ticker.reset();
            status = items.receiveOrDone(item, &done);
        }
        if (status == Status::Done) break;
        // Room for the next item: the follower hands it over.
        if (status == Status::Ok) follower->wake();
        if (status == Status::Closed) {
            log_->Info(transaction, "Malware detector: there are no events, stand by mode");
            break;
        }
        if (item.kind == FollowItem::Kind::Info) {
            log_->Info(transaction, item.text);
            continue;
        }
        if (item.kind == FollowItem::Kind::Error) {
            log_->Error(transaction, item.err.message(), item.message);
            continue;
        }
        if (progress_) progress_->sent(item.end);
        if (!sendLine(done, std::move(item.text))) {
            if (progress_) progress_->unsent();
            break;
        }
        due = false;
        // After a wait for a line the pace starts again from this one.
        if (!ticker) ticker.emplace(conf_.EventsDelay);
    }
    follower->stop();
}

}  // namespace detector
