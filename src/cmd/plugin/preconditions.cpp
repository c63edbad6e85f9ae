#include "src/cmd/plugin/preconditions.hpp"

#include "common/namedpipes/pipe.hpp"
#include "common/runtime/base/format.hpp"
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
        auto conn = dialPipe(pipes.LoggerPipe, pipes.DialTimeout);
        if (!conn) return {pre, base::errorf("connect to logger pipe: %w", conn.error())};
        pre->loggerPipe = *conn;
        updated.log->SetWriter(std::make_shared<LoggerPipeWriter>(
            pre->loggerPipe, kLoggerPipeRecordBound,
            droppedRecordNote(updated.log, entity::GetTransactionContextValue(root))));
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
