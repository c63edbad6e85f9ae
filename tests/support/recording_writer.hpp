// Writers for tests that keep what was written, call by call.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/logger.hpp"

namespace testsupport {

// Keeps every write call apart, so a test can tell one record from one write.
class Recorder : public base::Writer {
  public:
    base::IoResult Write(std::span<const char> buffer) override {
        std::lock_guard lock(mutex_);
        if (!failure_.empty()) return {0, base::newError(failure_)};
        writes_.emplace_back(buffer.data(), buffer.size());
        return {buffer.size(), {}};
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // Every later write fails with this text, as a closed pipe does.
    void failWith(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
    std::string failure_;
};

// A writer that remembers whether anyone closed it.
class ClosableRecorder : public base::WriteCloser {
  public:
    base::IoResult Write(std::span<const char> buffer) override { return recorder.Write(buffer); }
    base::Error Close() override {
        closed = true;
        return {};
    }
    Recorder recorder;
    std::atomic<bool> closed{false};
};

// Logger names are process-wide: each test takes its own.
inline std::string uniqueLoggerName(const std::string& stem) {
    static std::atomic<int> next{0};
    return stem + "-" + std::to_string(next++);
}

}  // namespace testsupport
