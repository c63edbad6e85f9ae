#include "tests/support/platform_skips.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// scripts/wine-run marks the programs it starts; anything else runs on Windows itself.
TEST(RunningUnderWine, MatchesHowTheProgramWasStarted) {
    const bool startedByWine = std::getenv("MDP_WINE_RUN") != nullptr;
    EXPECT_EQ(testsupport::runningUnderWine(), startedByWine);
}

}  // namespace
