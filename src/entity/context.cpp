/*
 * Stores a fresh UUID text in a child context, with a type as the key, and hands it back as a
 * copy.
 */
#include "src/entity/context.hpp"

#include <typeinfo>

#include "src/entity/uuid.hpp"

namespace entity {

base::Context ContextWithTransactionID(const base::Context& ctx) {
    return base::withValue(ctx, typeid(TransactionContext), uuidText(newTimeUUID()));
}

std::string GetTransactionContextValue(const base::Context& ctx) {
    if (!ctx) return {};
    const std::string* id = ctx.valueAs<TransactionContext, std::string>();
    return id ? *id : std::string();
}

}  // namespace entity
