/*
 * Checks parseDuration and Duration::String against fixed tables and against each other. Text goes
 * in and a signed 64-bit count of nanoseconds or an error message comes out; then counts go in and
 * text comes out. A seeded round trip prints each value and parses the text back, so a change to
 * one direction that the other does not share fails there. The last test covers conversion from
 * and to std::chrono and the ordering of two values. The tests share constants but no mutable
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "common/runtime/base/duration.hpp"

namespace {

using base::Duration;

// Counts are in nanoseconds, so a table entry such as 5 * sec stands for 5000000000. The sums in
// the tables are computed by the compiler and do not depend on the parser.
constexpr int64_t ns = Duration::Nanosecond;
constexpr int64_t us = Duration::Microsecond;
constexpr int64_t ms = Duration::Millisecond;
constexpr int64_t sec = Duration::Second;
constexpr int64_t min = Duration::Minute;
constexpr int64_t hour = Duration::Hour;
// The range is lopsided: kMin lies one further from zero than kMax. That is why
// 9223372036854775808ns is accepted with a minus sign and refused without one.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The micro signs: U+00B5 MICRO SIGN and U+03BC GREEK SMALL LETTER MU.
#define MICRO "\xc2\xb5"
// These have to be macros, because only literals sitting side by side are joined: "12" MU "s"
// becomes one string. The parser takes both signs for microseconds, while the printing table
// expects MICRO alone.
#define MU "\xce\xbc"

// The fractions pin how digits below a nanosecond are treated. 0.830103483285477580700h is
// 2988.3725398277...s, and the expected 372539827 ns shows the rest being cut, not rounded.
// 0.3333333333333333333h falls about a ten-millionth of a nanosecond short of 20 minutes, yet
// exactly 20 * min is wanted, so cutting an exact product would fail this row.
TEST(BaseDurationTest, ParsesGoodTexts) {
    struct Case {
        const char* text;
        int64_t want;
    };
    // Only a bare zero, signed or not, may go without a unit. One sign covers the whole text, so
    // -2m3.4s is -(2 min + 3.4 s). In the last row 4611686018427387904 is 2^62; two of them make
    // 2^63, which fits only as a negative count.
    const Case cases[] = {
        {"0", 0},
        {"+0", 0},
        {"-0", 0},
        {"0s", 0},
        {"5s", 5 * sec},
        {"30s", 30 * sec},
        {"1478s", 1478 * sec},
        {"-5s", -5 * sec},
        {"+5s", 5 * sec},
        {"-0s", 0},
        {"5.0s", 5 * sec},
        {"5.6s", 5 * sec + 600 * ms},
        {"5.s", 5 * sec},
        {".5s", 500 * ms},
        {"1.004s", 1 * sec + 4 * ms},
        {"1.0040s", 1 * sec + 4 * ms},
        {"100.00100s", 100 * sec + 1 * ms},
        // Every unit.
        {"10ns", 10 * ns},
        {"11us", 11 * us},
        {"12" MICRO "s", 12 * us},
        {"12" MU "s", 12 * us},
        {"13ms", 13 * ms},
        {"14s", 14 * sec},
        {"15m", 15 * min},
        {"16h", 16 * hour},
        // Several pairs, in any order.
        {"3h30m", 3 * hour + 30 * min},
        {"10.5s4m", 4 * min + 10 * sec + 500 * ms},
        {"-2m3.4s", -(2 * min + 3 * sec + 400 * ms)},
        {"1h2m3s4ms5us6ns", 1 * hour + 2 * min + 3 * sec + 4 * ms + 5 * us + 6 * ns},
        {"39h9m14.425s", 39 * hour + 9 * min + 14 * sec + 425 * ms},
        {"1m30s", 90 * sec},
        {"1.5h", 90 * min},
        {"250ms", 250 * ms},
        // Fractions exact to the nanosecond, and digits beyond what fits.
        {"52763797000ns", 52763797000 * ns},
        {"0.3333333333333333333h", 20 * min},
        {"0.100000000000000000000h", 6 * min},
        {"0.830103483285477580700h", 49 * min + 48 * sec + 372539827 * ns},
        {"9007199254740993ns", (int64_t{1} << 53) + 1},
        // The extremes.
        {"9223372036854775807ns", kMax},
        {"9223372036854775.807us", kMax},
        {"9223372036854.775807ms", kMax},
        {"9223372036.854775807s", kMax},
        {"-9223372036854775808ns", kMin},
        {"-9223372036854775.808us", kMin},
        {"-2562047h47m16.854775808s", kMin},
        {"2562047h47m16.854775807s", kMax},
        {"-4611686018427387904ns4611686018427387904ns", kMin},
    };
    for (const auto& c : cases) {
        const auto r = base::parseDuration(c.text);
        // ASSERT ends the test at the first refused text, so value() is not reached on a failed
        // result. The streamed error text is evaluated only when the assertion fails.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r.value().count(), c.want) << c.text;
    }
}

TEST(BaseDurationTest, RefusesBadTextsWithTheirMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A unit runs up to the next digit or dot. So 1s-2s has the unit "s-", 1e3s has "e", and
    // 1.1.1s has an empty unit, because the second dot ends the number 1.1. Inside the quoted
    // text, control and non-ASCII bytes appear as \x and two hex digits, a newline as \x0a.
    // Literals such as "\xff" "ff" are split because a hex escape would otherwise swallow the
    // letters after it.
    const Case cases[] = {
        {"", "time: invalid duration \"\""},
        {"-", "time: invalid duration \"-\""},
        {"+", "time: invalid duration \"+\""},
        {"s", "time: invalid duration \"s\""},
        {".", "time: invalid duration \".\""},
        {"-.", "time: invalid duration \"-.\""},
        {".s", "time: invalid duration \".s\""},
        {"+.s", "time: invalid duration \"+.s\""},
        {"--1s", "time: invalid duration \"--1s\""},
        {" 1s", "time: invalid duration \" 1s\""},
        {"null", "time: invalid duration \"null\""},
        {MICRO "s", "time: invalid duration \"\\xc2\\xb5s\""},
        {"\x85\x85", "time: invalid duration \"\\x85\\x85\""},
        {"\xff"
         "ff",
         "time: invalid duration \"\\xffff\""},
        {"hello \xff"
         "ff world",
         "time: invalid duration \"hello \\xffff world\""},
        {"a\"b\\", "time: invalid duration \"a\\\"b\\\\\""},
        // Out of range.
        {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
        {"9223372036854775810ns", "time: invalid duration \"9223372036854775810ns\""},
        {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
        {"9223372036855s", "time: invalid duration \"9223372036855s\""},
        {"2562048h", "time: invalid duration \"2562048h\""},
        {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
        {"99999999999999999999ns", "time: invalid duration \"99999999999999999999ns\""},
        {"4611686018427387904ns4611686018427387904ns",
         "time: invalid duration \"4611686018427387904ns4611686018427387904ns\""},
        {"-9223372036854775808ns1ns", "time: invalid duration \"-9223372036854775808ns1ns\""},
        // Two halves of 2^64: the sum must not wrap round to zero.
        {"9223372036854775808ns9223372036854775808ns",
         "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
        {"-9223372036854775808ns9223372036854775808ns",
         "time: invalid duration \"-9223372036854775808ns9223372036854775808ns\""},
        // Missing unit.
        {"3", "time: missing unit in duration \"3\""},
        {"10", "time: missing unit in duration \"10\""},
        {"-1", "time: missing unit in duration \"-1\""},
        {"1.5", "time: missing unit in duration \"1.5\""},
        {"0.0", "time: missing unit in duration \"0.0\""},
        {"00", "time: missing unit in duration \"00\""},
        {"1h30", "time: missing unit in duration \"1h30\""},
        {"1.1.1s", "time: missing unit in duration \"1.1.1s\""},
        // Unknown unit: the unit, then the whole text.
        {"1d", "time: unknown unit \"d\" in duration \"1d\""},
        {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
        {"1S", "time: unknown unit \"S\" in duration \"1S\""},
        {"1sec", "time: unknown unit \"sec\" in duration \"1sec\""},
        {"1e3s", "time: unknown unit \"e\" in duration \"1e3s\""},
        {"1s-2s", "time: unknown unit \"s-\" in duration \"1s-2s\""},
        {"2h3x", "time: unknown unit \"x\" in duration \"2h3x\""},
        {"1" MICRO "x", "time: unknown unit \"\\xc2\\xb5x\" in duration \"1\\xc2\\xb5x\""},
        {"3\n", "time: unknown unit \"\\x0a\" in duration \"3\\x0a\""},
    };
    for (const auto& c : cases) {
        const auto r = base::parseDuration(c.text);
        // The order matters here too: error() is read only once the result is known to hold one.
        ASSERT_FALSE(r.ok()) << c.text << " parsed as " << r.value().count();
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

// Below one second a single unit is used with a fraction, from a second up the text is built from
// hours, minutes and seconds.
TEST(BaseDurationTest, Prints) {
    struct Case {
        int64_t value;
        const char* text;
    };
    // Larger units bring the smaller ones with them even when zero, as in 1h0m0s. Nothing is
    // rounded up to the next unit: 999999999 ns stays 999.999999ms. kMin needs its own row because
    // its magnitude does not fit in int64_t, so simply negating it would overflow.
    const Case cases[] = {
        {0, "0s"},
        {1 * ns, "1ns"},
        {999 * ns, "999ns"},
        {1 * us, "1" MICRO "s"},
        {1100 * ns, "1.1" MICRO "s"},
        {999999 * ns, "999.999" MICRO "s"},
        {1 * ms, "1ms"},
        {1500 * us, "1.5ms"},
        {2200 * us, "2.2ms"},
        {500 * ms, "500ms"},
        {999999999 * ns, "999.999999ms"},
        {1 * sec, "1s"},
        {1500 * ms, "1.5s"},
        {3300 * ms, "3.3s"},
        {10 * sec, "10s"},
        {59 * sec, "59s"},
        {1 * min, "1m0s"},
        {90 * sec, "1m30s"},
        {4 * min + 5 * sec, "4m5s"},
        {4 * min + 5001 * ms, "4m5.001s"},
        {8 * min + 1 * ns, "8m0.000000001s"},
        {1 * hour, "1h0m0s"},
        {1 * hour + 1 * sec, "1h0m1s"},
        {5 * hour + 6 * min + 7001 * ms, "5h6m7.001s"},
        {-1 * ns, "-1ns"},
        {-2 * us, "-2" MICRO "s"},
        {-1500 * ms, "-1.5s"},
        {-90 * sec, "-1m30s"},
        {kMax, "2562047h47m16.854775807s"},
        {kMin, "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(Duration(c.value).String(), c.text) << c.value;
}

TEST(BaseDurationTest, PrintedTextParsesBack) {
    // The fixed seed makes a failure repeatable, since the standard fixes the output sequence of
    // mt19937_64.
    std::mt19937_64 random(20240101);
    // The extremes and their neighbours are listed by hand, because the random values below stay
    // under 2^62 in magnitude.
    std::vector<int64_t> values = {0, 1, -1, kMax, kMin, kMax - 1, kMin + 1, sec, -sec, hour};
    for (int i = 0; i < 2000; ++i) {
        // Spread over every magnitude, so that each printing form is met.
        const int bits = static_cast<int>(random() % 63);
        // Keeps the top bits of a random word: with bits = 10 the shifts are 53 and 1, leaving a
        // value from 0 to 1023. With bits = 0 the total is 64, which is undefined as one shift of
        // a 64-bit value, hence the two steps.
        const int64_t v = static_cast<int64_t>(random() >> (63 - bits) >> 1);
        // Odd rounds are negative. Negating cannot overflow, as v has at most 62 bits.
        values.push_back(i % 2 ? -v : v);
    }
    for (const int64_t v : values) {
        const std::string text = Duration(v).String();
        const auto r = base::parseDuration(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
        EXPECT_EQ(r.value().count(), v) << text;
    }
}

TEST(BaseDurationTest, ConvertsFromChrono) {
    EXPECT_EQ(Duration(std::chrono::milliseconds(250)).count(), 250 * ms);
    EXPECT_EQ(Duration(std::chrono::minutes(1)).String(), "1m0s");
    // The comparison converts to a common period, so it holds whatever unit chrono() returns.
    EXPECT_EQ(Duration(3 * sec).chrono(), std::chrono::seconds(3));
    EXPECT_LT(Duration(-1), Duration(0));
}

}  // namespace
