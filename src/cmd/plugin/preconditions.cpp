#include "src/cmd/plugin/preconditions.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/namedpipes/pipe.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/logger/logger.hpp"
#include "src/cmd/plugin/interrupt.hpp"
#include "src/cmd/plugin/logger_pipe.hpp"
#include "src/entity/context.hpp"

namespace plugin {
namespace {

logger::Config loggerUpdate(const config::PluginConfig& conf) {
    logger::Config c;
    c.Name = kLoggerName;
    c.ServiceName = kLoggerName;
    c.LogLevel = conf.LogLevel;
    c.Destination = logger::STDERR;
    return c;
}

// The logger pipe's dial, which the stop reaches: an agent that does not answer holds it for
// up to its time-out, and an interrupt meanwhile must not wait for that. The dial runs on a
// thread of its own; once the stop has come it is left to finish, and closes what it gets.
// Nothing, with no error, when the stop came first.
struct LoggerDial {
    std::mutex mutex;
    std::optional<base::Result<std::shared_ptr<base::Conn>>> result;
    bool abandoned = false;
    base::Signal done;
};

base::Result<std::shared_ptr<base::Conn>> dialUnlessStopped(const base::Context& ctx,
                                                            const std::string& name,
                                                            base::Duration timeout) {
    auto dial = std::make_shared<LoggerDial>();
    try {
        std::thread([dial, name, timeout] {
            auto conn = dialPipe(name, timeout);
            std::lock_guard lock(dial->mutex);
            if (dial->abandoned && conn) (void)(*conn)->Close();
            dial->result.emplace(std::move(conn));
            dial->done.close();
        }).detach();
    } catch (const std::system_error&) {
        return dialPipe(name, timeout);  // no thread to spare: the dial as it is
    }
    base::waitAny({dial->done, ctx.done()});
    std::lock_guard lock(dial->mutex);
    if (dial->result) return std::move(*dial->result);
    dial->abandoned = true;
    return std::shared_ptr<base::Conn>();
}

}  // namespace

PreconditionsResult NewPreconditions(const base::Context& root,
                                     const std::vector<std::string>& args) {
    auto pre = std::make_shared<Preconditions>();
    auto conf = config::New(args);
    if (!conf) return {pre, base::errorf("reading config: %w", conf.error())};
    pre->conf = *conf;

    std::tie(pre->ctx, pre->cancel) = withConsoleInterrupt(root);

    logger::LogResult updated = logger::Update(loggerUpdate(*pre->conf));
    if (updated.err) return {pre, base::errorf("update logger: %w", updated.err)};

    const config::PipesConfig& pipes = pre->conf->Pipes;
    if (pipes.LoggerPipe != "none") {
        auto conn = dialUnlessStopped(pre->ctx, pipes.LoggerPipe, pipes.DialTimeout);
        if (!conn) return {pre, base::errorf("connect to logger pipe: %w", conn.error())};
        // Stopped while dialling: the records stay on standard error, and the run stops at
        // once, as after any interrupt during start-up.
        if (*conn) {
            pre->loggerPipe = *conn;
            updated.log->SetWriter(std::make_shared<LoggerPipeWriter>(
                pre->loggerPipe, kLoggerPipeRecordBound,
                droppedRecordNote(updated.log, entity::GetTransactionContextValue(root))));
        }
    }
    pre->logger = updated.log;

    auto listener = createPipe(pipes.Server, pre->conf->EnableSecurityDescriptor);
    if (!listener) return {pre, base::errorf("create server pipe: %w", listener.error())};
    pre->serverPipe = *listener;
    return {pre, {}};
}

void Preconditions::Release(const base::Context& ctx, logger::Log& log) {
    if (cancel) cancel();
    const std::string transaction = entity::GetTransactionContextValue(ctx);
    if (loggerPipe) {
        if (base::Error err = loggerPipe->Close()) {
            log.Error(transaction, err.message(), "Unable to close logger pipe");
        }
    }
    if (serverPipe) {
        if (base::Error err = serverPipe->Close()) {
            log.Error(transaction, err.message(), "Unable to close server pipe");
        }
    }
}

base::Result<std::shared_ptr<base::Conn>> dialPipe(const std::string& name,
                                                   base::Duration timeout) {
    return namedpipes::GetPipeClient()->DialPipe(name, timeout);
}

base::Result<std::shared_ptr<base::Listener>> createPipe(const std::string& name, bool enabled) {
    namedpipes::PipeConfig settings;
    if (enabled) settings.SecurityDescriptor = kServerPipeSecurityDescriptor;
    auto listener = namedpipes::GetPipeServer()->CreatePipe(name, &settings);
    if (!listener) return base::errorf("create pipe: %w", listener.error());
    return *listener;
}

}  // namespace plugin
