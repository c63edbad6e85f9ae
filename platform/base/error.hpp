#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error;

// The body of an error. Subclasses carry extra facts (a system code, a time-out flag);
// the plain ones are built by newError and errorf.
class ErrorValue {
  public:
    virtual ~ErrorValue() = default;
    virtual std::string message() const = 0;
    virtual const Error* cause() const { return nullptr; }
    virtual bool timeout() const { return false; }
    virtual bool temporary() const { return false; }
    // Name of the dynamic type, shown by the formatter's bad-argument markers.
    virtual const char* typeName() const { return "error"; }
};

// An error value: empty means "no error". Copies share the body, so a fixed error made
// once compares equal to itself wherever it travels.
class [[nodiscard]] Error {
  public:
    Error() = default;
    explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

    explicit operator bool() const { return value_ != nullptr; }
    std::string message() const { return value_ ? value_->message() : std::string(); }
    // The wrapped cause, or no error.
    Error unwrap() const;
    // True when this error or any error in its chain of causes is `target` itself.
    bool is(const Error& target) const;
    // True when any error in the chain says it is a time-out.
    bool timeout() const;
    bool temporary() const { return value_ && value_->temporary(); }
    // The first error in the chain whose body is a T, or nullptr.
    template <class T>
    const T* as() const;

    const ErrorValue* get() const { return value_.get(); }
    friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }

  private:
    std::shared_ptr<const ErrorValue> value_;
};

// A new error with a fixed text and no cause.
Error newError(std::string text);
// An error with the given text that wraps `cause` (what errorf builds for "%w").
Error wrapError(std::string text, Error cause);

template <class T>
const T* Error::as() const {
    for (Error e = *this; e; e = e.unwrap()) {
        if (auto* t = dynamic_cast<const T*>(e.get())) return t;
    }
    return nullptr;
}

}  // namespace base
