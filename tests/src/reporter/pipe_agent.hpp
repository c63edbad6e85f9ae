#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/namedpipes/pipe.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/signal.hpp"
#include "tests/support/read_request.hpp"

namespace testing_support {

// A pipe name no other test run uses.
inline std::string uniqueAgentPipeName(const std::string& tag) {
    return "\\\\.\\pipe\\mdp-reporter-" + tag + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

using testsupport::readRequest;

// A host agent on a real named pipe: accepts connections one after another, reads one request
// from each, answers with `response` and closes it, until `expected` requests have arrived.
class PipeAgent {
  public:
    PipeAgent(const std::string& name, std::string response, size_t expected)
        : response_(std::move(response)) {
        auto l = namedpipes::GetPipeServer()->CreatePipe(name, nullptr);
        if (!l.ok()) {
            error_ = l.error().message();
            allArrived_.close();
            return;
        }
        listener_ = l.value();
        thread_ = std::thread([this, expected] { serve(expected); });
    }
    ~PipeAgent() {
        if (listener_) listener_->Close();
        if (thread_.joinable()) thread_.join();
    }

    const std::string& error() const { return error_; }
    // Closed once the expected requests have arrived (or the agent could not start).
    const base::Signal& allArrived() const { return allArrived_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve(size_t expected) {
        for (size_t i = 0; i < expected; ++i) {
            base::AcceptResult a = listener_->Accept();
            if (!a.ok()) break;
            std::string request = readRequest(*a.value());
            base::writeAll(*a.value(), response_);
            a.value()->Close();
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        allArrived_.close();
    }

    std::string response_;
    std::shared_ptr<base::Listener> listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    base::Signal allArrived_;
    std::string error_;
};

}  // namespace testing_support
