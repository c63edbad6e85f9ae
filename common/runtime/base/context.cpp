/*
 * A node holds its parent with a shared pointer, while a cancellable node lists its nearest
 * cancellable descendants with weak ones, so a child keeps its ancestors alive but not the
 * reverse. Lookups of values, errors and done signals walk upwards; cancellation runs downwards
 * through the lists that withCancel fills. The mutex in a cancel state guards its error and its
 * list of children.
 */
#include "common/runtime/base/context.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace base {
namespace detail {

// `err` doubles as the cancelled flag: once set it is not replaced, and `children` stays empty
// from then on.
struct CancelState {
    std::mutex mutex;
    Signal done;
    Error err;
    std::vector<std::weak_ptr<ContextNode>> children;
};

struct ContextNode {
    std::shared_ptr<ContextNode> parent;
    // Set on cancellable nodes; the others use their nearest cancellable ancestor's.
    std::shared_ptr<CancelState> cancel;
    std::type_index key = typeid(void);
    std::any value;

    const CancelState* nearestCancel() const {
        for (const ContextNode* n = this; n; n = n->parent.get()) {
            if (n->cancel) return n->cancel.get();
        }
        return nullptr;
    }
};

namespace {

void cancelNode(const std::shared_ptr<ContextNode>& node) {
    std::vector<std::weak_ptr<ContextNode>> children;
    {
        // Setting the error and taking the list under one lock makes a second cancel return early.
        std::lock_guard lock(node->cancel->mutex);
        if (node->cancel->err) return;
        node->cancel->err = contextCanceled();
        children.swap(node->cancel->children);
    }
    // Closed after the error is set, so whoever wakes on the signal finds it in err(). The lock is
    // released by now, so no node's lock is held while a child's is taken.
    node->cancel->done.close();
    for (auto& weak : children) {
        if (auto child = weak.lock()) cancelNode(child);
    }
}

std::shared_ptr<ContextNode> nearestCancellable(const std::shared_ptr<ContextNode>& from) {
    for (auto n = from; n; n = n->parent) {
        if (n->cancel) return n;
    }
    return nullptr;
}

}  // namespace
}  // namespace detail

Context Context::background() {
    static const Context root(std::make_shared<detail::ContextNode>());
    return root;
}

Signal Context::done() const {
    static const Signal never;
    const detail::CancelState* c = node_ ? node_->nearestCancel() : nullptr;
    return c ? c->done : never;
}

Error Context::err() const {
    auto* c = node_ ? const_cast<detail::CancelState*>(node_->nearestCancel()) : nullptr;
    if (!c) return {};
    std::lock_guard lock(c->mutex);
    return c->err;
}

const std::any* Context::value(std::type_index key) const {
    for (const detail::ContextNode* n = node_.get(); n; n = n->parent.get()) {
        // Nodes from withCancel hold no value and are passed over whatever the key; so is one
        // given an empty std::any.
        if (n->value.has_value() && n->key == key) return &n->value;
    }
    return nullptr;
}

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
    auto node = std::make_shared<detail::ContextNode>();
    node->parent = parent.node_ ? parent.node_ : Context::background().node_;
    node->cancel = std::make_shared<detail::CancelState>();
    if (auto ancestor = detail::nearestCancellable(node->parent)) {
        bool cancelled;
        {
            // Checking and registering share one lock, since a cancel falling between them would
            // miss this child.
            std::lock_guard lock(ancestor->cancel->mutex);
            cancelled = static_cast<bool>(ancestor->cancel->err);
            if (!cancelled) {
                auto& list = ancestor->cancel->children;
                // Forget children that are gone, so a long-lived parent does not grow.
                std::erase_if(list, [](const auto& w) { return w.expired(); });
                list.push_back(node);
            }
        }
        if (cancelled) detail::cancelNode(node);
    }
    // Held weakly, so keeping the function does not keep the context alive; once the node is gone,
    // calling it does nothing.
    std::weak_ptr<detail::ContextNode> weak = node;
    CancelFunc cancel = [weak] {
        if (auto n = weak.lock()) detail::cancelNode(n);
    };
    return {Context(node), cancel};
}

Context withValue(const Context& parent, std::type_index key, std::any value) {
    auto node = std::make_shared<detail::ContextNode>();
    node->parent = parent.node_ ? parent.node_ : Context::background().node_;
    node->key = key;
    node->value = std::move(value);
    return Context(node);
}

const Error& contextCanceled() {
    static const Error err = newError("context canceled");
    return err;
}

}  // namespace base
