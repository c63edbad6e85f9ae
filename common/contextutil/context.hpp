#pragma once

#include <string>

#include "common/runtime/base/context.hpp"

namespace contextutil {

// The caller-identity record a context can carry; log records take their resource
// identifiers from it.
struct contextData {
    std::string PartnerID;
    std::string VendorID;
    std::string ProductID;
    std::string UserID;
    std::string CompanyID;
    std::string SiteID;
    std::string EndpointID;
    std::string AgentID;
    std::string ClientID;
    std::string TransactionID;
    std::string RequestID;
    std::string ClientAddress;
};

// The key type under which a context carries its contextData (the key is the type itself).
struct correlationIDType {
    int value = 0;
};

// A child of `parent` that carries a copy of `data`.
base::Context withContextData(const base::Context& parent, contextData data);
// The record the context (or an ancestor) carries, or nullptr when there is none.
const contextData* getContextData(const base::Context& ctx);

}  // namespace contextutil
