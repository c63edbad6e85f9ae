/*
 * Stores and looks up the identity record under one key type, which both functions must share.
 */
#include "common/contextutil/context.hpp"

#include <typeinfo>

namespace contextutil {

base::Context withContextData(const base::Context& parent, contextData data) {
    return base::withValue(parent, typeid(correlationIDType), std::move(data));
}

const contextData* getContextData(const base::Context& ctx) {
    // An empty context gives the same answer as one without a record.
    if (!ctx) return nullptr;
    return ctx.valueAs<correlationIDType, contextData>();
}

}  // namespace contextutil
