/*
 * Checks that a context keeps its own copy of the contextData stored in it, and that lookup works
 * from derived contexts and gives null where there is none.
 */
#include "common/contextutil/context.hpp"

#include <gtest/gtest.h>

namespace contextutil {
namespace {

struct OtherKey {};

TEST(ContextDataTest, StoredAsAValueAndFoundThroughChildren) {
    contextData data;
    data.TransactionID = "tx";
    data.AgentID = "agent";
    const base::Context root = base::Context::background();
    const base::Context ctx = withContextData(root, data);
    data.AgentID = "changed after storing";

    // Two layers, a value under another key and a cancellable context, lie between child and the
    // data, so the lookup must pass both.
    auto [child, cancel] = base::withCancel(base::withValue(ctx, typeid(OtherKey), 5));
    const contextData* found = getContextData(child);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->TransactionID, "tx");
    EXPECT_EQ(found->AgentID, "agent");
    cancel();

    EXPECT_EQ(getContextData(root), nullptr);
    EXPECT_EQ(getContextData(base::Context()), nullptr);
    // Another type under the same key is not a contextData.
    EXPECT_EQ(getContextData(base::withValue(root, typeid(correlationIDType), 42)), nullptr);
}

}  // namespace
}  // namespace contextutil
