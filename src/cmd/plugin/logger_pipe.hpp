#pragma once

#include <memory>
#include <mutex>
#include <span>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"

namespace plugin {

// How long one record may wait for the agent to take it from the logger pipe.
inline constexpr base::Duration kLoggerPipeRecordBound{1 * base::Duration::Second};

// The logger's writer on the agent's logger pipe. Every thread of the plugin logs, the
// shutdown handler included, so an agent that stops reading would otherwise block them all
// for good once the pipe's buffer is full: each record gets `bound` to be written, else it
// is dropped (records are fire-and-forget). Records are written one at a time; one cut short
// by the bound is ended with a line feed before the next, so every later record starts a
// line of its own.
class LoggerPipeWriter : public base::Writer {
  public:
    LoggerPipeWriter(std::shared_ptr<base::Conn> pipe, base::Duration bound);

    base::IoResult Write(std::span<const char> record) override;

  private:
    std::shared_ptr<base::Conn> pipe_;
    base::Duration bound_;
    std::mutex mutex_;
    bool cut_ = false;  // the last record was only partly written
};

}  // namespace plugin
