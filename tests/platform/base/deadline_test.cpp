#include <gtest/gtest.h>

#include <chrono>

#include "platform/base/deadline.hpp"

namespace {

using namespace std::chrono_literals;
using base::Deadline;

TEST(Deadline, ATimeOutTooLongToAddIsNoDeadline) {
    // Added as it is, it would wrap to an instant long past: a dial that fails at once.
    const Deadline d = Deadline::after(std::chrono::nanoseconds::max());
    EXPECT_TRUE(d.none());
    EXPECT_FALSE(d.passed());
    EXPECT_EQ(d.left(), Deadline::Clock::duration::max());
    EXPECT_EQ(d.win32Milliseconds(), Deadline::kWin32Forever);
}

TEST(Deadline, APassedOneWaitsNoMillisecond) {
    for (const auto timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s),
                               std::chrono::nanoseconds::min()}) {
        const Deadline d = Deadline::after(timeout);
        EXPECT_FALSE(d.none()) << timeout.count();
        EXPECT_TRUE(d.passed()) << timeout.count();
        EXPECT_EQ(d.left(), Deadline::Clock::duration::zero()) << timeout.count();
        EXPECT_EQ(d.win32Milliseconds(), 0u) << timeout.count();
    }
    EXPECT_TRUE(Deadline::afterWin32(0).passed());
    EXPECT_EQ(Deadline::afterWin32(0).win32Milliseconds(), 0u);
}

TEST(Deadline, AWin32WaitStaysBelowForever) {
    // Past what 32 bits of milliseconds hold: a real deadline must not become INFINITE, nor wrap
    // to a short wait.
    const Deadline d = Deadline::after(60 * 24h);
    EXPECT_FALSE(d.passed());
    EXPECT_EQ(d.win32Milliseconds(), Deadline::kWin32Forever - 1);
    const Deadline longest = Deadline::afterWin32(Deadline::kWin32Forever - 1);
    EXPECT_FALSE(longest.none());
    EXPECT_LT(longest.win32Milliseconds(), Deadline::kWin32Forever);
}

TEST(Deadline, TheWin32ForeverWaitIsNone) {
    EXPECT_TRUE(Deadline::afterWin32(Deadline::kWin32Forever).none());
    EXPECT_TRUE(Deadline().none());
    EXPECT_FALSE(Deadline().passed());
}

}  // namespace
