/*
 * Checks the time-based identifier that a context carries and its descendants inherit, and the
 * generator of such identifiers. The tests work on the text form: a pattern fixes its layout, and
 * timestampOf rebuilds the time from three of its groups. Order and uniqueness are checked inside
 * one process, across threads. Differences between processes need the test program to start itself
 * again, with an environment variable that makes the child write one identifier and leave.
 */
#include "src/entity/context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.hpp"
#include "src/entity/uuid.hpp"
#include "tests/support/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// The 1 that opens the third group is the version; 8, 9, a or b opening the fourth is the variant,
// whose top two bits are 10.
const std::regex kVersion1("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Joins 12, 16 and 32 bits into a 60-bit count. An identifier starting 00000001-0002-1003 gives 3
// << 48 | 2 << 32 | 1; position 14, the version digit, is left out.
uint64_t timestampOf(const std::string& id) {
    // time_hi (without version) | time_mid | time_low
    const uint64_t low = std::stoull(id.substr(0, 8), nullptr, 16);
    const uint64_t mid = std::stoull(id.substr(9, 4), nullptr, 16);
    const uint64_t hi = std::stoull(id.substr(15, 3), nullptr, 16);
    return (hi << 48) | (mid << 32) | low;
}

TEST(TransactionContext, CarriesOneVersion1Identifier) {
    const base::Context root = entity::ContextWithTransactionID(base::Context::background());
    const std::string id = entity::GetTransactionContextValue(root);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, kVersion1)) << id;

    // Descendants, including cancellable ones, see the same identifier.
    auto [child, cancel] = base::withCancel(root);
    // Puts a value under a different key in between, so the lookup has to pass through it as well
    // as through the cancellable layer.
    const base::Context grandchild = base::withValue(child, typeid(int), 7);
    EXPECT_EQ(entity::GetTransactionContextValue(grandchild), id);
    cancel();
    EXPECT_EQ(entity::GetTransactionContextValue(child), id);

    // A nearer identifier shadows the outer one.
    const base::Context inner = entity::ContextWithTransactionID(grandchild);
    EXPECT_NE(entity::GetTransactionContextValue(inner), id);
    EXPECT_EQ(entity::GetTransactionContextValue(root), id);
}

TEST(TransactionContext, EmptyWithoutIdentifier) {
    EXPECT_EQ(entity::GetTransactionContextValue(base::Context()), "");
    EXPECT_EQ(entity::GetTransactionContextValue(base::Context::background()), "");
    // A text stored under another key is not the identifier.
    const base::Context other =
        base::withValue(base::Context::background(), typeid(std::string), std::string("x"));
    EXPECT_EQ(entity::GetTransactionContextValue(other), "");
    // An absent parent still gives a usable child.
    EXPECT_EQ(entity::GetTransactionContextValue(entity::ContextWithTransactionID({})).size(), 36u);
}

TEST(TimeUUID, UniqueAndIncreasingAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends to its own inner vector and the outer one already has its full size,
        // so no lock is needed. t is copied because the loop goes on changing it.
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(entity::uuidText(entity::newTimeUUID()));
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : made) {
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_TRUE(std::regex_match(list[i], kVersion1)) << list[i];
            if (i > 0) {
                // Strictly less: two identifiers made within one 100 ns step must still get
                // different times. Order is checked per thread, while the set of 8000 covers
                // uniqueness between threads.
                EXPECT_LT(timestampOf(list[i - 1]), timestampOf(list[i]));
            }
            all.insert(list[i]);
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    // Node and clock sequence stay fixed within the process.
    EXPECT_EQ(made[0][0].substr(19), made[1][0].substr(19));
}

TEST(TimeUUID, TimestampIsTheCurrentTime) {
    const std::string id = entity::uuidText(entity::newTimeUUID());
    // UUID time counts 100 ns steps from an epoch in 1582, so the distance to the Unix epoch is
    // taken off first. The tolerance below is 86400 seconds of 10,000,000 steps.
    const int64_t unix100ns = static_cast<int64_t>(timestampOf(id) - 0x01B21DD213814000ULL);
    const int64_t now100ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() /
                             100;
    // Same day, generously: catches a wrong epoch or unit, not a slow machine.
    EXPECT_LT(std::llabs(now100ns - unix100ns), 864000000000LL);
}

// The child mode prints one identifier; two runs must differ.
TEST(TimeUUID, DifferentInEveryRun) {
    // Must come before the rest, or the child would start children of its own.
    if (const char* out = std::getenv("ENTITY_TEST_PRINT_ID")) {
        std::ofstream(out) << entity::GetTransactionContextValue(
            entity::ContextWithTransactionID(base::Context::background()));
        return;
    }
    std::vector<std::string> ids;
    testsupport::TempDir dir;
    for (int run = 0; run < 2; ++run) {
        const std::string path = dir.file("entity_id_" + std::to_string(run));
        testsupport::setEnv("ENTITY_TEST_PRINT_ID", path.c_str());
        auto started = process::Child::start(
            {ENTITY_TEST_SELF, "--gtest_filter=TimeUUID.DifferentInEveryRun"});
        // Cleared before the assertions, so that a failed start cannot leave this process in child
        // mode.
        testsupport::unsetEnv("ENTITY_TEST_PRINT_ID");
        ASSERT_TRUE(started) << started.error().message();
        // The file is read after the child has ended, when its text is complete.
        ASSERT_EQ(started.value()->wait(), 0);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        ids.push_back(text.str());
        ASSERT_TRUE(std::regex_match(ids.back(), kVersion1)) << ids.back();
    }
    EXPECT_NE(ids[0], ids[1]);
    // The leading groups differ by time alone. From position 19 on come clock sequence and node,
    // which show whether a run drew its own values.
    EXPECT_NE(ids[0].substr(19), ids[1].substr(19)) << "clock sequence and node must be random";
}

}  // namespace
