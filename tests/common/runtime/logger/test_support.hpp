#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/logger.hpp"

namespace logger::testing {

// Keeps every write call apart, so a test can tell one record from one write.
class Recorder : public base::Writer {
public:
    base::IoResult Write(std::span<const char> buffer) override {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(buffer.data(), buffer.size());
        return {buffer.size(), {}};
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// A writer that remembers whether anyone closed it.
class ClosableRecorder : public base::WriteCloser {
public:
    base::IoResult Write(std::span<const char> buffer) override {
        return recorder.Write(buffer);
    }
    base::Error Close() override {
        closed = true;
        return {};
    }
    Recorder recorder;
    std::atomic<bool> closed{false};
};

// Logger names are process-wide: each test takes its own.
inline std::string uniqueName(const std::string& stem) {
    static std::atomic<int> next{0};
    return stem + "-" + std::to_string(next++);
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("mdp-logger-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace logger::testing
