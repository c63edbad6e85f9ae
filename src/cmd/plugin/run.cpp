#include "src/cmd/plugin/run.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/timer.hpp"
#include "common/runtime/base/wait_group.hpp"
#include "common/runtime/logger/logger.hpp"
#include "common/runtime/util/util.hpp"
#include "platform/system/path.hpp"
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
// the program, or, for a program the system's packages installed, in the package's log folder
// under the same name.
logger::Config loggerTemplate() {
    logger::Config c;
    c.Name = kLoggerName;
    c.MaxSize = 50;
    c.MaxAge = 0;
    c.MaxBackups = 1;
    c.ServiceName = kLoggerName;
    c.LogLevel = logger::INFO;
    const std::string folder = sys::packagedLogFolder(util::programDirectory(), kPackageName);
    if (!folder.empty()) {
        const std::string& beside = c.fileName();
        const size_t cut = beside.find_last_of(sys::pathSeparator());
        c.FileName = folder + sys::pathSeparator() + beside.substr(cut + 1);
    }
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

// The first failure of a worker that ran out of memory or threads: recorded, and the run
// stops the orderly way and ends with it.
struct WorkerFailure {
    std::mutex mutex;
    base::Error err;
};

// Runs `work` on a thread of its own, counted by `workers`. The thread is not joined: when
// the run function returns the process ends, whatever the thread is doing. A worker that
// cannot get memory or a thread records it and stops the process; a thread that cannot be
// made throws to the run function.
template <class Work>
void startWorker(base::WaitGroup& workers, std::shared_ptr<WorkerFailure> failure,
                 std::shared_ptr<logger::Log> log, base::CancelFunc stop, std::string transaction,
                 Work work) {
    workers.add(1);
    try {
        std::thread([&workers, failure, log, stop, transaction, work = std::move(work)]() mutable {
            try {
                work();
            } catch (const std::exception& e) {
                base::Error err = base::errorf("worker stopped: %s", e.what());
                log->Error(transaction, err.message(), "Worker out of resources, stopping");
                {
                    std::lock_guard lock(failure->mutex);
                    if (!failure->err) failure->err = err;
                }
                stop();
            }
            workers.done();
        }).detach();
    } catch (...) {
        workers.done();
        throw;
    }
}

base::Error runUnguarded(const std::vector<std::string>& args);

}  // namespace

// Memory or a thread that the system refuses ends the run with status 1 and the failure line,
// never an abort.
base::Error run(const std::vector<std::string>& args) {
    try {
        return runUnguarded(args);
    } catch (const std::bad_alloc&) {
        return base::newError("not enough memory to run");
    } catch (const std::system_error& e) {
        return base::errorf("start thread: %s", e.what());
    }
}

namespace {

base::Error runUnguarded(const std::vector<std::string>&) {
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
    auto failure = std::make_shared<WorkerFailure>();
    const auto start = [&](auto work) {
        startWorker(*workers, failure, pre->logger, pre->cancel, transaction, std::move(work));
    };
    base::Signal workersDone;
    // The detector reads the whole events file into memory, the run's one large allocation:
    // it starts reading only once every thread of the run exists, so that a file too large for
    // the memory is the detector's failed read, never a thread the run could not start.
    base::Signal allStarted;
    try {
        start([workers, requestServer, ctx, listener] { requestServer->Serve(ctx, listener); });
        start([workers, detector, ctx, allStarted] {
            allStarted.wait();
            detector->Run(ctx);
        });
        start([workers, reporter, ctx, events] { reporter->Run(ctx, events); });
        std::thread([workers, workersDone] {
            workers->wait();
            workersDone.close();
        }).detach();
        allStarted.close();
    } catch (const std::system_error& e) {
        // The workers already started stop at the cancel that Release makes.
        allStarted.close();
        return base::errorf("start thread: %s", e.what());
    }

    ctx.done().wait();
    const base::Timer shutdownTimer = base::Timer::after(conf.ShutdownTimeout);
    if (base::waitAny({workersDone, shutdownTimer.fired()}) != 0) {
        return base::errorf("force quit after shutdoun timeout: %s", conf.ShutdownTimeout);
    }
    // The answer to a request already read, the shutdown request above all, may still be being
    // written: let it finish, within the same time-out. The accept loop lets every other client
    // go at once, and ends with the server pipe's last instance closed.
    base::waitAny({requestServer->acceptLoopDone(), shutdownTimer.fired()});
    std::lock_guard lock(failure->mutex);
    return failure->err;
}

}  // namespace

}  // namespace plugin
