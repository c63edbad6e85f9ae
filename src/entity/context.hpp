#pragma once

#include <string>

#include "common/runtime/base/context.hpp"

namespace entity {

// The key under which a context carries the process transaction identifier (a text).
struct TransactionContext {};

// A child of `ctx` carrying a new time-based UUID under TransactionContext.
base::Context ContextWithTransactionID(const base::Context& ctx);

// The transaction identifier carried by `ctx` or its ancestors; empty when there is none or
// the context is absent.
std::string GetTransactionContextValue(const base::Context& ctx);

}  // namespace entity
