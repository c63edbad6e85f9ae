#include "src/cmd/plugin/run.hpp"

#include <memory>
#include <thread>

#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/timer.hpp"
#include "common/runtime/base/wait_group.hpp"
#include "common/runtime/logger/logger.hpp"
#include "common/runtime/util/util.hpp"
#include "src/cmd/plugin/preconditions.hpp"
#include "src/cpuinfo/cpu_info.hpp"
#include "src/detector/detector.hpp"
#include "src/entity/context.hpp"
#include "src/handlers/shutdown.hpp"
#include "src/model/malware_detection_message.hpp"
#include "src/reporter/reporter.hpp"
#include "src/server/server.hpp"

namespace plugin {
namespace {

// The logger before the configuration is read: records go to the rotating log file beside
// the program.
logger::Config loggerTemplate() {
    logger::Config c;
    c.Name = kLoggerName;
    c.MaxSize = 50;
    c.MaxAge = 0;
    c.MaxBackups = 1;
    c.ServiceName = kLoggerName;
    c.LogLevel = logger::INFO;
    return c;
}

void logProcessor(logger::Log& log, const std::string& transaction) {
    auto processor = cpuinfo::NewProcessor();
    if (!processor) {
        log.Warn(transaction, "Can't create processor instance: %s", {processor.error().message()});
        return;
    }
    log.Info(transaction, "Processor: %s\n Profile: %s",
             {(*processor)->String(), (*processor)->Profile()});
}

// Runs `work` on a thread of its own, counted by `workers`. The thread is not joined: when
// the run function returns the process ends, whatever the thread is doing.
template <class Work>
void startWorker(base::WaitGroup& workers, Work work) {
    workers.add(1);
    std::thread([&workers, work = std::move(work)]() mutable {
        work();
        workers.done();
    }).detach();
}

}  // namespace

base::Error run(const std::vector<std::string>&) {
    const base::Context root = entity::ContextWithTransactionID(base::Context::background());
    const std::string transaction = entity::GetTransactionContextValue(root);

    logger::LogResult created = logger::Create(loggerTemplate());
    if (created.err) return base::errorf("create default logger: %w", created.err);
    const std::shared_ptr<logger::Log> log = created.log;

    auto [pre, preErr] = NewPreconditions(root, util::arguments());
    struct ReleaseLast {
        std::shared_ptr<Preconditions> pre;
        const base::Context& root;
        logger::Log& log;
        ~ReleaseLast() {
            if (pre) pre->Release(root, log);
        }
    } releaseLast{pre, root, *log};
    if (preErr) {
        log->Error(transaction, preErr.message(), "Unable to init preconditions");
        return preErr;
    }
    logProcessor(*log, transaction);

    const config::PluginConfig& conf = *pre->conf;
    // Everything the workers touch lives on the heap: workers that miss the shutdown
    // time-out still run while the process ends.
    auto requestServer = std::make_shared<server::Server>(
        pre->logger,
        std::vector<std::shared_ptr<protocol::Route>>{std::make_shared<protocol::Route>(
            protocol::Route{conf.PluginPath.Shutdown,
                            handlers::NewShutdown(pre->ctx, pre->cancel, pre->logger)})});
    model::EventsChannel events(model::kEventsChannelCapacity);
    auto detector = std::make_shared<detector::MalwareDetector>(
        events, pre->logger,
        detector::Config{conf.Detector.MalwareSource, conf.Detector.EventsDelay,
                         conf.Detector.Follow, conf.Detector.StateFile});
    auto reporter = std::make_shared<reporter::MalwareReporter>(
        pre->logger, reporter::Config{conf.AgentPath.Data, conf.BrokerPath.Data, conf.Pipes.Client,
                                      conf.Pipes.DialTimeout,
                                      conf.Detector.Follow && !conf.Detector.StateFile.empty()});
    reporter->OnFinished(detector->Finished());
    reporter->OnStopped(detector->Stopped());

    auto workers = std::make_shared<base::WaitGroup>();
    const base::Context ctx = pre->ctx;
    auto listener = pre->serverPipe;
    startWorker(*workers,
                [workers, requestServer, ctx, listener] { requestServer->Serve(ctx, listener); });
    startWorker(*workers, [workers, detector, ctx] { detector->Run(ctx); });
    startWorker(*workers, [workers, reporter, ctx, events] { reporter->Run(ctx, events); });
    base::Signal workersDone;
    std::thread([workers, workersDone] {
        workers->wait();
        workersDone.close();
    }).detach();

    ctx.done().wait();
    const base::Timer shutdownTimer = base::Timer::after(conf.ShutdownTimeout);
    if (base::waitAny({workersDone, shutdownTimer.fired()}) != 0) {
        return base::errorf("force quit after shutdoun timeout: %s", conf.ShutdownTimeout);
    }
    // The answer to the shutdown request may still be being written: let it finish, within
    // the same time-out. Other clients of the server pipe are not waited for.
    base::waitAny({requestServer->answerInProgress(), shutdownTimer.fired()});
    return {};
}

}  // namespace plugin
