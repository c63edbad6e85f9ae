// Errors of the event back-end.
#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace namedpipes::event {

// A pipe failure of this back-end, never temporary.
class PipeError final : public base::ErrorValue {
  public:
    PipeError(std::string msg, bool timeout) : msg_(std::move(msg)), timeout_(timeout) {}
    std::string message() const override { return msg_; }
    bool timeout() const override { return timeout_; }
    bool temporary() const override { return false; }
    const char* typeName() const override { return "*event.PipeError"; }

  private:
    std::string msg_;
    bool timeout_;
};

// "Timed out waiting for pipe '<path>' to come available" (a time-out)
base::Error errDialTimeout(const std::string& path);
// "Invalid pipe address '<path>'."
base::Error badAddr(const std::string& path);
// "Pipe IO timed out waiting for '<path>'" (a time-out)
base::Error errIoTimeout(const std::string& path);
// "Pipe has been closed.", one value.
const base::Error& errClosed();

}  // namespace namedpipes::event
