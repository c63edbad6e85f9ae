/*
 * Carries a value or an error, and the error alone decides ok(). Check ok() before any value
 * access, since dereferencing the empty optional is undefined behaviour.
 */
#pragma once

#include <optional>
#include <utility>

#include "common/runtime/base/error.hpp"

namespace base {

// A value or an error. Built from either; `ok()` tells which.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // The error must be a set one: an empty error would make ok() true with no value stored.
    Result(Error error) : error_(std::move(error)) {}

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
