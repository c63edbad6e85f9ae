#pragma once

#include <memory>
#include <string>

#include "platform/base/error.hpp"

namespace server {

// An error that is its own text.
class ServerError : public base::ErrorValue {
  public:
    explicit ServerError(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }
    std::string Error() const { return text_; }
    const char* typeName() const override { return "server.ServerError"; }

  private:
    std::string text_;
};

base::Error newServerError(std::string text);

// The answer to a request whose path has no route.
const base::Error& ErrInvalidPluginPath();

}  // namespace server
