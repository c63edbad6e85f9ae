#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/log.hpp"

namespace plugin {

// How long one record may wait for the agent to take it from the logger pipe.
inline constexpr base::Duration kLoggerPipeRecordBound{1 * base::Duration::Second};

// The logger's writer on the agent's logger pipe. Every thread of the plugin logs, the
// shutdown handler included, so an agent that stops reading must not stall them: a record
// gets `bound` to be written. When it runs out, a background write finishes that record
// whenever the pipe takes bytes again, and every record written meanwhile is dropped at once
// and counted; the first record after the pipe has caught up is preceded by a note of how
// many were dropped. So a stalled reader costs the plugin one bounded wait, not one per
// record, and records on the pipe are never cut short.
class LoggerPipeWriter : public base::Writer {
  public:
    // The whole record (with its line end) that reports `dropped` records; empty for none.
    using DroppedNote = std::function<std::string(uint64_t dropped)>;

    LoggerPipeWriter(std::shared_ptr<base::Conn> pipe, base::Duration bound, DroppedNote note);
    // Waits for the background write, at most one bound.
    ~LoggerPipeWriter() override;
    LoggerPipeWriter(const LoggerPipeWriter&) = delete;
    LoggerPipeWriter& operator=(const LoggerPipeWriter&) = delete;

    base::IoResult Write(std::span<const char> record) override;

  private:
    base::IoResult writeBounded(std::span<const char> bytes);
    // Starts the background write of `unfinished_`, under `mutex_`. With no thread to be had,
    // the rest waits there and the next record tries again.
    void startFinisher();
    void finish();

    std::shared_ptr<base::Conn> pipe_;
    base::Duration bound_;
    DroppedNote note_;
    std::mutex mutex_;
    bool stalled_ = false;  // the background write owns the pipe
    bool stopping_ = false;
    uint64_t dropped_ = 0;    // records dropped and not yet reported
    std::string unfinished_;  // the rest of the stalled record, until the finisher takes it
    std::thread finisher_;    // not joinable while no thread could be started
};

// The note as an Error record of `log`, in its own layout, with the process's transaction.
LoggerPipeWriter::DroppedNote droppedRecordNote(std::weak_ptr<logger::Log> log,
                                                std::string transaction);

}  // namespace plugin
