/*
 * Checks that the boolean parser accepts a fixed set of spellings and rejects near misses.
 */
#include "common/runtime/base/bool_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BaseBoolText, KnownSpellingsOnly) {
    for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
        bool out = false;
        EXPECT_TRUE(base::parseBool(text, out)) << text;
        EXPECT_TRUE(out) << text;
    }
    for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
        // Starting from the opposite value proves that the parser wrote the result.
        bool out = true;
        EXPECT_TRUE(base::parseBool(text, out)) << text;
        EXPECT_FALSE(out) << text;
    }
    for (const char* text : {"", "yes", "on", "tRUE", "TrUe", " true", "2", "fAlse"}) {
        bool out = true;
        EXPECT_FALSE(base::parseBool(text, out)) << text;
        // A rejected text must leave the caller's value as it was.
        EXPECT_TRUE(out) << text;
    }
}

}  // namespace
