/*
 * Checks the less common ways of writing a time: slashed with microseconds, readable with a zone,
 * safe for file names, and the reading of RFC 3339 text. Each writer is compared with fixed texts,
 * and the two parsers are also given malformed texts they must refuse. Instants are seconds since
 * 1970 plus nanoseconds, with a separate zone offset that changes only how they are written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/runtime/base/time_text.hpp"

namespace {

using base::Timestamp;

constexpr int64_t kJan4 = 1672819500;  // 2023-01-04T08:05:00Z

TEST(BaseSlashedMicrosTest, TimeIsUtcWithMicrosecondsZeroFilled) {
    using namespace std::chrono;
    // The 999 nanoseconds are there to show that the rest is cut: the text ends in 000007, not
    // 000008.
    const base::Time t = sys_days(year(2023) / January / 5) + hours(3) + minutes(4) + seconds(5) +
                         microseconds(7) + nanoseconds(999);
    std::string out;
    base::appendSlashedMicros(out, t);
    EXPECT_EQ(out, "2023/01/05 03:04:05.000007");

    // The function appends, so the string has to be emptied before it is used again.
    out.clear();
    base::appendSlashedMicros(out, sys_days(year(2024) / December / 31) + hours(23) + minutes(59) +
                                       seconds(59) + microseconds(999999));
    EXPECT_EQ(out, "2024/12/31 23:59:59.999999");
}

TEST(BaseReadableTimeTest, FractionTrimmedAndZoneNamed) {
    struct Case {
        Timestamp t;
        const char* text;
    };
    // The fields are Unix seconds, nanoseconds and offset in seconds. An offset of -(5 * 3600 + 30
    // * 60) turns 08:05 into 02:35, and a zone other than UTC has its number repeated as its name.
    const Case cases[] = {
        {{kJan4, 0, 0}, "2023-01-04 08:05:00 +0000 UTC"},
        {{kJan4, 120000000, 0}, "2023-01-04 08:05:00.12 +0000 UTC"},
        {{kJan4, 1, 0}, "2023-01-04 08:05:00.000000001 +0000 UTC"},
        {{kJan4, 0, 3600}, "2023-01-04 09:05:00 +0100 +0100"},
        {{kJan4, 0, -(5 * 3600 + 30 * 60)}, "2023-01-04 02:35:00 -0530 -0530"},
        {Timestamp{}, "0001-01-01 00:00:00 +0000 UTC"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::formatReadable(c.t), c.text) << c.text;
}

TEST(BaseFileNameTimeTest, WrittenToTheMillisecondAndReadBack) {
    const Timestamp t{kJan4, 987654321, 0};
    // Digits below the millisecond are cut, so 987654321 ns becomes .987. The time of day uses
    // dashes, as a colon is not allowed in Windows file names.
    EXPECT_EQ(base::formatFileNameTime(t), "2023-01-04T08-05-00.987");
    EXPECT_EQ(base::formatFileNameTime(Timestamp{kJan4, 0, 3600}), "2023-01-04T09-05-00.000");

    int64_t millis = 0;
    ASSERT_TRUE(base::parseFileNameTime("2023-01-04T08-05-00.987", millis));
    // The text carries no zone and is read as UTC, giving 1672819500987.
    EXPECT_EQ(millis, kJan4 * 1000 + 987);

    // The fraction must have three digits, colons are refused, and the date must exist, which 30
    // February does not.
    for (const char* bad : {"2023-01-04T08-05-00.98", "2023-01-04T08:05:00.987",
                            "2023-02-30T08-05-00.987", "2023-01-04T08-05-0x.987", ""}) {
        EXPECT_FALSE(base::parseFileNameTime(bad, millis)) << bad;
    }
}

TEST(BaseRFC3339ParseTest, ReadsWhatIsWrittenAndRefusesTheRest) {
    struct Case {
        const char* text;
        Timestamp want;
    };
    // Lower-case t and z are accepted, and digits after the ninth are dropped: .1234567891 gives
    // 123456789 ns.
    const Case good[] = {
        {"2023-01-04T08:05:00Z", {kJan4, 0, 0}},
        {"2023-01-04t08:05:00z", {kJan4, 0, 0}},
        {"2023-01-04T08:05:00.12Z", {kJan4, 120000000, 0}},
        {"2023-01-04T08:05:00.1234567891Z", {kJan4, 123456789, 0}},
        {"2023-01-04T09:05:00+01:00", {kJan4, 0, 3600}},
        {"2023-01-04T02:35:00-05:30", {kJan4, 0, -(5 * 3600 + 30 * 60)}},
        {"0001-01-01T00:00:00Z", Timestamp{}},
    };
    for (const Case& c : good) {
        Timestamp got;
        ASSERT_TRUE(base::parseRFC3339(c.text, got)) << c.text;
        EXPECT_EQ(got, c.want) << c.text;
        // Only texts in the form the writer itself produces can be compared again. This leaves out
        // the lower-case row, since the search is for small letters only, and the ten-digit row,
        // whose 789 left over from 1000 fails the first test.
        if (c.want.nanos % 1000 == 0 &&
            std::string(c.text).find_first_of("tz") == std::string::npos) {
            EXPECT_EQ(base::formatRFC3339Nano(got), c.text);
        }
    }
    // The last rows show that a dot needs digits after it, an offset needs its colon, and nothing
    // may follow the zone.
    for (const char* bad : {"", "2023-01-04", "2023-01-04T08:05:00", "2023-01-04 08:05:00Z",
                            "2023-13-04T08:05:00Z", "2023-01-04T24:05:00Z", "2023-01-04T08:05:00.Z",
                            "2023-01-04T08:05:00+0100", "2023-01-04T08:05:00Zjunk"}) {
        Timestamp got;
        EXPECT_FALSE(base::parseRFC3339(bad, got)) << bad;
    }
}

}  // namespace
