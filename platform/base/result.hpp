#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/base/error.hpp"

namespace base {

namespace detail {
[[noreturn]] inline void emptyErrorResult() {
    std::fputs("result made from an empty error\n", stderr);
    std::abort();
}
}  // namespace detail

// A value or an error. Built from either; `ok()` tells which.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    // In every build: a result from no error would claim success without a value.
    Result(Error error) : error_(std::move(error)) {
        if (!error_) detail::emptyErrorResult();
    }

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }

  private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace base
