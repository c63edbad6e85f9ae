#include "src/cmd/plugin/logger_pipe.hpp"

#include <chrono>

#include "common/runtime/base/time_text.hpp"

namespace plugin {

LoggerPipeWriter::LoggerPipeWriter(std::shared_ptr<base::Conn> pipe, base::Duration bound)
    : pipe_(std::move(pipe)), bound_(bound) {}

base::IoResult LoggerPipeWriter::Write(std::span<const char> record) {
    std::lock_guard lock(mutex_);
    (void)pipe_->SetWriteDeadline(
        base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(bound_.chrono()));
    if (cut_) {
        base::IoResult end = base::writeAll(*pipe_, std::span<const char>("\n", 1));
        if (end.err) return {0, end.err};
        cut_ = false;
    }
    base::IoResult r = base::writeAll(*pipe_, record);
    cut_ = r.err && r.count > 0 && r.count < record.size();
    return r;
}

}  // namespace plugin
