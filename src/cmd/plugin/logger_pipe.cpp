#include "src/cmd/plugin/logger_pipe.hpp"

#include <chrono>
#include <system_error>

#include "common/runtime/base/format.hpp"
#include "common/runtime/base/time_text.hpp"

namespace plugin {
namespace {

const base::Error& errDropped() {
    static const base::Error err = base::newError("logger pipe stalled: record dropped");
    return err;
}

// Keeps what one record writes.
class CaptureWriter : public base::Writer {
  public:
    base::IoResult Write(std::span<const char> bytes) override {
        text.append(bytes.data(), bytes.size());
        return {bytes.size(), {}};
    }
    std::string text;
};

}  // namespace

LoggerPipeWriter::LoggerPipeWriter(std::shared_ptr<base::Conn> pipe, base::Duration bound,
                                   DroppedNote note)
    : pipe_(std::move(pipe)), bound_(bound), note_(std::move(note)) {}

LoggerPipeWriter::~LoggerPipeWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (finisher_.joinable()) finisher_.join();
}

base::IoResult LoggerPipeWriter::Write(std::span<const char> record) {
    std::lock_guard lock(mutex_);
    if (stalled_) {
        ++dropped_;
        if (!finisher_.joinable()) startFinisher();
        return {0, errDropped()};
    }
    std::string bytes;
    if (dropped_ > 0 && note_) bytes = note_(dropped_);
    bytes.append(record.data(), record.size());
    base::IoResult r = writeBounded(bytes);
    if (!r.err) {
        dropped_ = 0;
        return {record.size(), {}};
    }
    if (!r.err.timeout()) return r;  // the pipe is gone: every later record fails as fast
    dropped_ = 0;                    // the note, if any, goes out with the rest
    stalled_ = true;
    if (finisher_.joinable()) finisher_.join();  // it has cleared `stalled_`: about to end
    unfinished_ = bytes.substr(r.count);
    startFinisher();
    return r;
}

void LoggerPipeWriter::startFinisher() {
    try {
        finisher_ = std::thread([this] { finish(); });
    } catch (const std::system_error&) {
    }
}

base::IoResult LoggerPipeWriter::writeBounded(std::span<const char> bytes) {
    (void)pipe_->SetWriteDeadline(
        base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(bound_.chrono()));
    return base::writeAll(*pipe_, bytes);
}

void LoggerPipeWriter::finish() {
    std::string rest;
    {
        std::lock_guard lock(mutex_);
        rest = std::move(unfinished_);
    }
    // Bounded tries, so that the writer's end never waits longer than one bound. A try that
    // ran out of time may still have written everything: no empty write is ever made.
    for (size_t done = 0; done < rest.size();) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        base::IoResult r = writeBounded(std::span<const char>(rest).subspan(done));
        done += r.count;
        if (r.err && !r.err.timeout()) break;
    }
    std::lock_guard lock(mutex_);
    stalled_ = false;
}

LoggerPipeWriter::DroppedNote droppedRecordNote(std::weak_ptr<logger::Log> log,
                                                std::string transaction) {
    return [log = std::move(log), transaction = std::move(transaction)](uint64_t dropped) {
        const std::shared_ptr<logger::Log> owner = log.lock();
        if (!owner) return std::string();
        // A copy of the logger that writes into a string, never into the pipe's writer.
        const std::shared_ptr<logger::Log> copy = owner->With({});
        auto capture = std::make_shared<CaptureWriter>();
        copy->SetWriter(capture);
        copy->Error(transaction, base::format("logger pipe stalled: %d records dropped", dropped),
                    "Unable to write log records");
        return std::move(capture->text);
    };
}

}  // namespace plugin
