/*
 * Tests contexts as a tree: each new context hangs below a parent, values are looked up towards
 * the root, and cancellation spreads towards the leaves. The first tests check these rules on one
 * thread. Later ones race cancels against each other, against waiting threads and against the
 * creation of children. Those rely on latches to line the threads up and on joins before the
 * shared results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/base/context.hpp"
#include "tests/support/latch.hpp"

namespace {

using base::Context;
using namespace std::chrono_literals;

// Hang guard only: every wait below ends on an event long before this.
constexpr auto kHangGuard = 60s;

// Empty types that serve only as keys, through their typeid, so two keys can't clash the way equal
// strings could.
struct UserKey {};
struct RequestKey {};
struct MissingKey {};

// Asks the done signal without blocking, so it can be used right after a cancel to check that the
// effect is immediate.
bool cancelled(const Context& ctx) {
    return ctx.done().isClosed();
}

TEST(BaseContextTest, BackgroundIsNeverCancelled) {
    const Context bg = Context::background();
    EXPECT_TRUE(bg);
    // A default-constructed context is absent and tests false, unlike the background one.
    EXPECT_FALSE(Context());
    EXPECT_FALSE(bg.err());
    EXPECT_FALSE(cancelled(bg));
    EXPECT_EQ(bg.value(typeid(UserKey)), nullptr);
    // Separate calls give contexts that share one done signal.
    EXPECT_EQ(Context::background().done(), bg.done());
}

TEST(BaseContextTest, ValuesAreFoundThroughAncestors) {
    const Context root =
        base::withValue(Context::background(), typeid(UserKey), std::string("ann"));
    // A cancellable layer between the two value nodes makes the lookup of UserKey pass through a
    // node that holds no value.
    auto [cancellable, cancel] = base::withCancel(root);
    const Context leaf = base::withValue(cancellable, typeid(RequestKey), 42);

    ASSERT_NE((leaf.valueAs<UserKey, std::string>()), nullptr);
    EXPECT_EQ((*leaf.valueAs<UserKey, std::string>()), "ann");
    ASSERT_NE((leaf.valueAs<RequestKey, int>()), nullptr);
    EXPECT_EQ((*leaf.valueAs<RequestKey, int>()), 42);
    EXPECT_EQ(leaf.value(typeid(MissingKey)), nullptr);
    // A parent does not see its child's values; a wrong value type finds nothing.
    EXPECT_EQ(cancellable.value(typeid(RequestKey)), nullptr);
    EXPECT_EQ(root.value(typeid(RequestKey)), nullptr);
    EXPECT_EQ((leaf.valueAs<RequestKey, std::string>()), nullptr);

    // The nearest value under a key hides the farther one.
    const Context shadow = base::withValue(leaf, typeid(UserKey), std::string("bob"));
    EXPECT_EQ((*shadow.valueAs<UserKey, std::string>()), "bob");
    // Shadowing adds a node below and changes nothing above it, so the leaf still finds "ann".
    EXPECT_EQ((*leaf.valueAs<UserKey, std::string>()), "ann");

    // Cancellation leaves the values in place.
    cancel();
    EXPECT_EQ((*leaf.valueAs<RequestKey, int>()), 42);
}

TEST(BaseContextTest, AnAbsentParentActsAsBackground) {
    auto [ctx, cancel] = base::withCancel(Context());
    EXPECT_TRUE(ctx);
    EXPECT_FALSE(ctx.err());
    cancel();
    EXPECT_TRUE(cancelled(ctx));
    const Context valued = base::withValue(Context(), typeid(UserKey), 1);
    EXPECT_EQ((*valued.valueAs<UserKey, int>()), 1);
}

TEST(BaseContextTest, CancelReachesDescendantsOnly) {
    auto [parent, cancelParent] = base::withCancel(Context::background());
    auto [child, cancelChild] = base::withCancel(parent);
    auto [sibling, cancelSibling] = base::withCancel(parent);
    // A grandchild below a value node still hangs off the cancellable ancestor.
    const Context valued = base::withValue(child, typeid(UserKey), 1);
    // The tree is now parent with child and sibling below it, and child, valued, grandchild in one
    // line.
    auto [grandchild, cancelGrandchild] = base::withCancel(valued);

    // Cancelling the middle of the tree must reach everything beneath it while the parent and the
    // sibling stay open.
    cancelChild();
    EXPECT_TRUE(cancelled(child));
    EXPECT_TRUE(cancelled(valued));
    EXPECT_TRUE(cancelled(grandchild));
    EXPECT_TRUE(grandchild.err().is(base::contextCanceled()));
    EXPECT_FALSE(cancelled(parent));
    EXPECT_FALSE(parent.err());
    EXPECT_FALSE(cancelled(sibling));

    cancelParent();
    EXPECT_TRUE(cancelled(parent));
    EXPECT_TRUE(cancelled(sibling));
    EXPECT_EQ(sibling.err(), base::contextCanceled());
    EXPECT_EQ(parent.err().message(), "context canceled");
    // The background context is shared by the whole process, so a cancel leaking into it would
    // disturb unrelated code.
    EXPECT_FALSE(cancelled(Context::background()));
}

TEST(BaseContextTest, ChildOfACancelledParentStartsCancelled) {
    auto [parent, cancel] = base::withCancel(Context::background());
    cancel();
    // The new child's direct parent is a value node, so the earlier cancel has to be seen through
    // it.
    auto [child, cancelChild] = base::withCancel(base::withValue(parent, typeid(UserKey), 1));
    EXPECT_TRUE(cancelled(child));
    EXPECT_EQ(child.err(), base::contextCanceled());
    cancelChild();  // still harmless
    EXPECT_TRUE(cancelled(child));
}

TEST(BaseContextTest, CancelIsIdempotentFromManyThreads) {
    for (int round = 0; round < 50; ++round) {
        auto [ctx, cancel] = base::withCancel(Context::background());
        auto [child, cancelChild] = base::withCancel(ctx);
        constexpr int kThreads = 8;
        // This thread takes no part here, so the count is the number of threads without the extra
        // one used elsewhere.
        testsupport::Latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Odd threads cancel the parent first and even ones the child, so both orders race
                // on the same pair. The common cancel afterwards repeats the parent's, so both
                // contexts end up cancelled in any interleaving.
                if (i % 2) {
                    cancel();
                } else {
                    cancelChild();
                }
                cancel();
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_TRUE(cancelled(ctx));
        EXPECT_TRUE(cancelled(child));
        EXPECT_EQ(ctx.err(), base::contextCanceled());
        EXPECT_EQ(child.err(), base::contextCanceled());
    }
}

TEST(BaseContextTest, DoneIsWaitedOnBySeveralThreads) {
    auto [ctx, cancel] = base::withCancel(Context::background());
    auto [child, cancelChild] = base::withCancel(ctx);
    constexpr int kWaiters = 6;
    testsupport::Latch ready(kWaiters + 1);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Three threads watch the parent and three the child, so the single cancel below must wake
        // waiters on both levels.
        const Context watched = i % 2 ? ctx : child;
        waiters.emplace_back([&, watched] {
            ready.arrive_and_wait();
            // The error is read straight after the wait, so it must already be set when the signal
            // closes.
            if (watched.done().waitFor(kHangGuard) && watched.err()) woken.fetch_add(1);
        });
    }
    ready.arrive_and_wait();
    // Nothing tells that the waiters block; the pause makes it likely, and is also the negative
    // check that none wakes before the cancel.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken.load(), 0);
    cancel();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), kWaiters);
}

TEST(BaseContextTest, ChildrenMadeWhileTheParentIsCancelledAreAllCancelled) {
    // Registration racing with cancellation must never leave a child running.
    for (int round = 0; round < 20; ++round) {
        auto [parent, cancel] = base::withCancel(Context::background());
        std::vector<Context> children;
        std::vector<base::CancelFunc> cancels;
        testsupport::Latch start(2);
        std::thread maker([&, parent = parent] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                auto [child, c] =
                    base::withCancel(i % 3 ? parent : base::withValue(parent, typeid(UserKey), i));
                // Only the maker touches the two vectors until it is joined, so they need no lock.
                children.push_back(child);
                cancels.push_back(c);
            }
        });
        start.arrive_and_wait();
        cancel();
        maker.join();
        // Children made before the cancel must be reached by it, and those made after it must
        // start cancelled, so wherever the cancel falls among the 200 the result is the same.
        for (const Context& child : children) ASSERT_TRUE(cancelled(child));
    }
}

TEST(BaseContextTest, ShortLivedChildrenLeaveTheParentWorking) {
    // A long-lived parent outlives many children; the ones gone are forgotten without
    // losing the ones still alive.
    auto [parent, cancel] = base::withCancel(Context::background());
    for (int i = 0; i < 1000; ++i) {
        auto [child, cancelChild] = base::withCancel(parent);
        // Half of the children are cancelled before they go out of scope and half are simply
        // dropped, so the parent has to cope with both endings.
        if (i % 2) cancelChild();
    }
    auto [last, cancelLast] = base::withCancel(parent);
    EXPECT_FALSE(cancelled(last));
    cancel();
    EXPECT_TRUE(cancelled(last));
}

}  // namespace
