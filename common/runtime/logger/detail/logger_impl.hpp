#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

#include "common/runtime/logger/config.hpp"
#include "common/runtime/logger/detail/json_backend.hpp"
#include "common/runtime/logger/entity.hpp"
#include "common/runtime/logger/log.hpp"

namespace logger::detail {

// Data every record of a logger carries under `key` (set by an Option only).
struct eventData {
    Value data;
    std::string key;
};

// What Update replaces as a whole; records read one snapshot without a lock.
struct loggerSettings {
    Config config;
    std::string serviceName;
    Service service;
    std::shared_ptr<detail::Backend> backend;  // null when it could not be built
    bool json = false;
    int extraDepth = 0;  // RelativeCallDepth when positive
};

class loggerImpl final : public Log {
  public:
    loggerImpl() = default;

    void Debug(std::string_view transaction, Format format, Args args) override;
    void DebugC(const base::Context& ctx, Format format, Args args) override;
    void DebugWithLevel(std::string_view transaction, int depth, Format format, Args args) override;
    void Error(std::string_view transaction, std::string_view errorText, Format format,
               Args args) override;
    void ErrorC(const base::Context& ctx, std::string_view errorText, Format format,
                Args args) override;
    void ErrorWithLevel(std::string_view transaction, int depth, std::string_view errorText,
                        Format format, Args args) override;
    void Fatal(std::string_view transaction, std::string_view errorText, Format format,
               Args args) override;
    void FatalC(const base::Context& ctx, std::string_view errorText, Format format,
                Args args) override;
    void FatalWithLevel(std::string_view transaction, int depth, std::string_view errorText,
                        Format format, Args args) override;
    std::shared_ptr<base::WriteCloser> GetWriter() override;
    void Info(std::string_view transaction, Format format, Args args) override;
    void InfoC(const base::Context& ctx, Format format, Args args) override;
    void InfoWithLevel(std::string_view transaction, int depth, Format format, Args args) override;
    void LogEvent(const base::Context& ctx, const Event& event,
                  std::source_location where) override;
    logger::LogLevel LogLevel() override;
    void SetWriter(std::shared_ptr<base::Writer> writer) override;
    base::Error Sync() override;
    void Trace(std::string_view transaction, Format format, Args args) override;
    void TraceC(const base::Context& ctx, Format format, Args args) override;
    void TraceWithLevel(std::string_view transaction, int depth, Format format, Args args) override;
    void Warn(std::string_view transaction, Format format, Args args) override;
    void WarnC(const base::Context& ctx, Format format, Args args) override;
    void WarnWithLevel(std::string_view transaction, int depth, Format format, Args args) override;
    std::shared_ptr<Log> With(std::span<const std::shared_ptr<Option>> options) override;

    // Construction steps shared by Create and Update.
    void setHost(std::string hostName);
    // Fills the service block and the structured writer from `config`, then publishes it.
    void configure(Config config);
    // Replaces the writer by the config's destination; stores defaults into `config`.
    void setOutput(Config& config);
    std::shared_ptr<loggerImpl> clone() const;
    // Points JSON records at another structured writer (benchmarks measure through it).
    void setBackend(std::shared_ptr<detail::Backend> backend);

    eventData* data() { return data_ ? &*data_ : nullptr; }
    void setEventData(eventData data) { data_ = std::move(data); }
    void setContext(base::Context ctx) { ctx_ = std::move(ctx); }
    std::shared_ptr<const loggerSettings> settings() const { return settings_.load(); }
    const std::string& hostName() const { return hostName_; }

  private:
    // The level test that comes before anything else a record costs.
    bool filtered(const logger::LogLevel& level) const {
        return levelOrder_.load(std::memory_order_relaxed) < level.order;
    }
    // Every level operation that passed the level test: message, then the record.
    void log(const logger::LogLevel& level, std::string_view transaction, const base::Context* ctx,
             int depth, std::string_view errorText, const Format& format, Args args);
    void output(const loggerSettings& s, int depth, std::string_view transaction,
                const logger::LogLevel& level, std::string message, const Format& format);
    void outputC(const loggerSettings& s, const base::Context& ctx, int depth,
                 const logger::LogLevel& level, std::string message, const Format& format);
    void textFormat(const loggerSettings& s, const detail::Caller& caller,
                    std::string_view transaction, std::string_view levelName,
                    std::string_view message);
    void jsonFormat(const loggerSettings& s, const detail::Caller& caller,
                    const logger::LogLevel& level, LogContent& content);

    std::atomic<std::shared_ptr<base::WriteCloser>> writer_;
    std::atomic<std::shared_ptr<const loggerSettings>> settings_;
    std::atomic<int> levelOrder_{0};
    std::string hostName_;
    Host host_;
    std::mutex mutex_;
    std::optional<eventData> data_;
    std::optional<base::Context> ctx_;
};

// The structured writer's level for one of the seven levels (all fields compared); info
// for anything else.
BackendLevel backendLevelFor(const logger::LogLevel& level);

// The source field of a text record ("file:line:"), for tests and the record path alike.
void formatFileName(std::string& out, const detail::Caller& caller);

}  // namespace logger::detail
