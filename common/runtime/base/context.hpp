#pragma once

#include <any>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

#include "common/runtime/base/signal.hpp"
#include "platform/base/error.hpp"

namespace base {

namespace detail {
struct ContextNode;
}

// A cancellable context with values. A child sees its ancestors' values and is cancelled
// with them; cancelling a child leaves its parent alone. An empty Context is "absent".
class Context {
  public:
    Context() = default;
    static Context background();

    explicit operator bool() const { return node_ != nullptr; }
    // Closed once the context is cancelled; never closed for a context that cannot be.
    Signal done() const;
    // No error while running, the "context canceled" error after cancellation.
    Error err() const;
    // The value stored under `key` by this context or its nearest ancestor that has one.
    const std::any* value(std::type_index key) const;
    template <class Key, class V>
    const V* valueAs() const {
        const std::any* v = value(typeid(Key));
        return v ? std::any_cast<V>(v) : nullptr;
    }

  private:
    explicit Context(std::shared_ptr<detail::ContextNode> n) : node_(std::move(n)) {}
    friend std::pair<Context, std::function<void()>> withCancel(const Context&);
    friend Context withValue(const Context&, std::type_index, std::any);
    std::shared_ptr<detail::ContextNode> node_;
};

using CancelFunc = std::function<void()>;

// A child that is cancelled by the returned function (idempotent, callable from any thread)
// or when the parent is cancelled.
std::pair<Context, CancelFunc> withCancel(const Context& parent);
// A child carrying `value` under `key`.
Context withValue(const Context& parent, std::type_index key, std::any value);

// The error of a cancelled context: "context canceled".
const Error& contextCanceled();

}  // namespace base
