/*
 * Supplies the two plain error bodies, one with a text alone and one that also holds a cause, and
 * the walks along a chain of causes. Each walk steps through unwrap until it reaches an empty
 * error.
 */
#include "platform/base/error.hpp"

namespace base {
namespace {

class TextError final : public ErrorValue {
  public:
    explicit TextError(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }
    const char* typeName() const override { return "*errors.errorString"; }

  private:
    std::string text_;
};

class WrapError final : public ErrorValue {
  public:
    WrapError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
    std::string message() const override { return text_; }
    // An empty cause is reported as null, which ends the chain. The pointer is valid only while
    // this body lives.
    const Error* cause() const override { return cause_ ? &cause_ : nullptr; }
    const char* typeName() const override { return "*fmt.wrapError"; }

  private:
    std::string text_;
    Error cause_;
};

}  // namespace

Error Error::unwrap() const {
    if (!value_) return {};
    const Error* c = value_->cause();
    // The copy shares ownership of the cause's body, so it outlives the wrapper.
    return c ? *c : Error();
}

bool Error::is(const Error& target) const {
    for (Error e = *this; e; e = e.unwrap()) {
        // Compares bodies by identity: two errors made separately with the same text do not match.
        if (e == target) return true;
    }
    return !target && !*this;
}

bool Error::timeout() const {
    for (Error e = *this; e; e = e.unwrap()) {
        if (e.value_->timeout()) return true;
    }
    return false;
}

Error newError(std::string text) {
    return Error(std::make_shared<TextError>(std::move(text)));
}

Error wrapError(std::string text, Error cause) {
    return Error(std::make_shared<WrapError>(std::move(text), std::move(cause)));
}

}  // namespace base
