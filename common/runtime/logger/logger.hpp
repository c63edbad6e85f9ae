#pragma once

#include <memory>
#include <string>

#include "common/runtime/base/context.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/caller.hpp"
#include "common/runtime/logger/config.hpp"
#include "common/runtime/logger/entity.hpp"
#include "common/runtime/logger/json_backend_config.hpp"
#include "common/runtime/logger/level.hpp"
#include "common/runtime/logger/log.hpp"
#include "platform/base/error.hpp"

namespace logger {

// A logger and an error. Not a Result: both are set when Create finds the name already taken.
struct LogResult {
    std::shared_ptr<Log> log;
    base::Error err;
};

// Builds a logger from a copy of `config` and registers it under its name. A taken name
// gives back the registered logger with "LoggerAlreadyInitialized for name :: %s and
// File :: %s". "Discard-Logger" is registered from the start.
LogResult Create(const Config& config);
// Reconfigures the logger registered under the config's name in place, or creates it.
LogResult Update(const Config& config);
// Waits, at most `bound` in all, for the compression and clean-up of rotated log files that
// the registered loggers have started, so that a process about to end leaves no backup half
// done.
void FinishFileWork(base::Duration bound);
// The structured writer's settings for a config (an invalid destination is stored back
// as FILE).
BackendConfig GetBackendConfig(Config& config);

// Passes writes through and never closes what it wraps: the logger owns no writer it was
// handed.
class nopCloser : public base::WriteCloser {
  public:
    explicit nopCloser(std::shared_ptr<base::Writer> writer) : writer_(std::move(writer)) {}
    base::IoResult Write(std::span<const char> buffer) override { return writer_->Write(buffer); }
    base::Error Close() override { return {}; }
    const std::shared_ptr<base::Writer>& wrapped() const { return writer_; }

  private:
    std::shared_ptr<base::Writer> writer_;
};

// What an Option may change on the logger that With is making: the event data every
// record carries, and the context JSON records take their identity from. Loggers of
// another kind are left alone.
void setEventData(Log& log, std::string key, Value data);
void setContext(Log& log, base::Context ctx);

}  // namespace logger
