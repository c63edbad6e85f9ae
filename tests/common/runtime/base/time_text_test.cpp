/*
 * Checks the RFC 3339 and RFC 1123 forms of a Timestamp, and how one is made from a clock time in
 * UTC or in the process's local zone. Writers are compared with fixed texts, while the RFC 1123
 * parser is also run back through its writer and held to exact error messages. Offsets, negative
 * instants, leap days and the ends of years 1 and 9999 are covered, because each can shift the
 * civil date. The local-zone test changes TZ for the whole process and restores it after each row,
 * so it must not run beside other threads that read the zone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/runtime/base/time_text.hpp"
#include "platform/system/time_zone.hpp"
#include "tests/support/platform_skips.hpp"

namespace {

using base::Timestamp;

constexpr int64_t kJan4 = 1672819500;     // 2023-01-04T08:05:00Z, a Wednesday
// Half an hour before midnight, so that an offset of one hour is enough to change the day, the
// month and the year.
constexpr int64_t kNewYear = 1704065400;  // 2023-12-31T23:30:00Z
// The layout is quoted in the parser's error messages, and its pieces, such as "Mon" or "02", name
// the element that could not be read.
constexpr const char* kLayout = "Mon, 02 Jan 2006 15:04:05 -0700";

// Builds a Timestamp with the offset last and optional. The offset does not move the instant; it
// only says in which zone to write it.
Timestamp at(int64_t unixSeconds, int32_t nanos = 0, int32_t offset = 0) {
    return Timestamp{unixSeconds, nanos, offset};
}

// The cast is needed because a system clock may tick more coarsely than a nanosecond, and chrono
// does not convert to a coarser unit implicitly.
base::Time timeAt(std::chrono::nanoseconds sinceEpoch) {
    return base::Time(std::chrono::duration_cast<base::Clock::duration>(sinceEpoch));
}

TEST(BaseRFC3339Test, FractionHasNoTrailingZeros) {
    struct Case {
        int32_t nanos;
        const char* text;
    };
    // Zeros are trimmed from the right only. 500 ns is 000000500 in nine digits and prints as
    // .0000005, so the leading zeros must stay; with 0 ns the dot goes as well.
    const Case cases[] = {
        {0, "2023-01-04T08:05:00Z"},
        {1, "2023-01-04T08:05:00.000000001Z"},
        {10, "2023-01-04T08:05:00.00000001Z"},
        {500, "2023-01-04T08:05:00.0000005Z"},
        {100000000, "2023-01-04T08:05:00.1Z"},
        {120000000, "2023-01-04T08:05:00.12Z"},
        {123000000, "2023-01-04T08:05:00.123Z"},
        {123400000, "2023-01-04T08:05:00.1234Z"},
        {123450000, "2023-01-04T08:05:00.12345Z"},
        {123456000, "2023-01-04T08:05:00.123456Z"},
        {123456700, "2023-01-04T08:05:00.1234567Z"},
        {123456780, "2023-01-04T08:05:00.12345678Z"},
        {123456789, "2023-01-04T08:05:00.123456789Z"},
        {999999999, "2023-01-04T08:05:00.999999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::formatRFC3339Nano(at(kJan4, c.nanos)), c.text) << c.nanos;
    }
}

TEST(BaseRFC3339Test, ZoneIsZOrSignedHoursAndMinutes) {
    struct Case {
        int64_t unixSeconds;
        int32_t offset;
        const char* text;
    };
    // A zero offset is written as Z and not as +00:00. For a negative offset with minutes, hours
    // and minutes must both come from the magnitude: -12600 seconds is -03:30.
    const Case cases[] = {
        {kJan4, 0, "2023-01-04T08:05:00Z"},
        {kJan4, 3600, "2023-01-04T09:05:00+01:00"},
        {kJan4, -5 * 3600, "2023-01-04T03:05:00-05:00"},
        {kJan4, 5 * 3600 + 1800, "2023-01-04T13:35:00+05:30"},
        {kJan4, -(3 * 3600 + 1800), "2023-01-04T04:35:00-03:30"},
        {kJan4, 5 * 3600 + 45 * 60, "2023-01-04T13:50:00+05:45"},
        {kJan4, 14 * 3600, "2023-01-04T22:05:00+14:00"},
        {kJan4, -12 * 3600, "2023-01-03T20:05:00-12:00"},
        // The offset moves the civil date across a day and a year.
        {kNewYear, 3600, "2024-01-01T00:30:00+01:00"},
        {kNewYear, 0, "2023-12-31T23:30:00Z"},
        {kNewYear + 3600, -3600, "2023-12-31T23:30:00-01:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::formatRFC3339Nano(at(c.unixSeconds, 0, c.offset)), c.text) << c.offset;
    }
}

TEST(BaseRFC3339Test, DatesFromYearOneTo9999) {
    // A default Timestamp is the start of year 1 and not the Unix epoch, which is why at(0) below
    // prints 1970.
    const Timestamp zero;
    EXPECT_TRUE(zero.isZero());
    EXPECT_EQ(base::formatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
    // A single nanosecond is enough to make the value differ from zero, so isZero cannot look at
    // the seconds alone.
    EXPECT_FALSE(at(Timestamp::kZeroUnixSeconds, 1).isZero());
    EXPECT_EQ(base::formatRFC3339Nano(at(Timestamp::kZeroUnixSeconds, 1)),
              "0001-01-01T00:00:00.000000001Z");
    EXPECT_EQ(base::formatRFC3339Nano(at(0)), "1970-01-01T00:00:00Z");
    // 2000 is divisible by 400 and so has a 29 February, although it is a century year.
    EXPECT_EQ(base::formatRFC3339Nano(at(951782400)), "2000-02-29T00:00:00Z");
    EXPECT_EQ(base::formatRFC3339Nano(at(-14182940)), "1969-07-20T20:17:40Z");
    // The last instant that four year digits can hold.
    EXPECT_EQ(base::formatRFC3339Nano(at(253402300799, 999999999)),
              "9999-12-31T23:59:59.999999999Z");
}

TEST(BaseRFC3339Test, FromClockTime) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t sinceEpochNs;
        const char* text;
    };
    // Before 1970 the seconds round down, so that the nanoseconds stay positive. -1500000000 ns
    // becomes -2 s plus 500000000 ns and prints as 58.5, where plain division would give -1 s and
    // a negative fraction.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {-1500000000, "1969-12-31T23:59:58.5Z"},
        {kJan4 * 1000000000 + 123456789, "2023-01-04T08:05:00.123456789Z"},
        {kJan4 * 1000000000 + 5000, "2023-01-04T08:05:00.000005Z"},
    };
    for (const auto& c : cases) {
        const Timestamp t = base::utcTimestamp(timeAt(nanoseconds(c.sinceEpochNs)));
        EXPECT_EQ(t.offsetSeconds, 0);
        // The writer's nine-digit fraction depends on this range, so it is checked on the value
        // itself and not only through the text.
        EXPECT_GE(t.nanos, 0);
        EXPECT_LT(t.nanos, 1000000000);
        EXPECT_EQ(base::formatRFC3339Nano(t), c.text) << c.sinceEpochNs;
    }
}

TEST(BaseRFC3339Test, AppendKeepsWhatIsThere) {
    std::string out = "createdAt=";
    base::appendRFC3339Nano(out, at(kJan4, 120000000, 3600));
    EXPECT_EQ(out, "createdAt=2023-01-04T09:05:00.12+01:00");
}

// Sets the process's zone for one test; the zone texts need no zone database.
class ScopedZone {
  public:
    explicit ScopedZone(const char* tz) {
        // The old value is copied into a string before the zone is set, because the pointer from
        // getenv may not survive a change to the environment. It is null when TZ is not set, and
        // old_ then stays empty.
        if (const char* old = std::getenv("TZ")) old_ = old;
        sys::setTimeZone(tz);
    }
    // Passing nullptr for an empty old_ keeps "TZ was not set" apart from "TZ was set to an empty
    // text".
    ~ScopedZone() { sys::setTimeZone(old_ ? old_->c_str() : nullptr); }

  private:
    std::optional<std::string> old_;
};

TEST(BaseRFC3339Test, LocalTimeCarriesTheZoneOffsetOfItsInstant) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    constexpr int64_t kMidJanuary = 1673784000;  // 2023-01-15T12:00:00Z
    constexpr int64_t kJuly4 = 1688472000;       // 2023-07-04T12:00:00Z
    // One row per zone and instant; the same zone appears with a January and a July instant to
    // show that the offset belongs to the instant and not to the zone alone.
    struct Case {
        const char* zone;
        int64_t unixSeconds;
        int32_t offset;
        const char* text;
    };
#ifdef _WIN32
    // The Windows C runtime reads only "name, hours[:minutes], daylight name" (US rules).
    const Case cases[] = {
        {"UTC0", kMidJanuary, 0, "2023-01-15T12:00:00.25Z"},
        {"IST-5:30", kMidJanuary, 19800, "2023-01-15T17:30:00.25+05:30"},
        {"NST3:30", kMidJanuary, -12600, "2023-01-15T08:30:00.25-03:30"},
        {"EST5EDT", kMidJanuary, -18000, "2023-01-15T07:00:00.25-05:00"},
        {"EST5EDT", kJuly4, -14400, "2023-07-04T08:00:00.25-04:00"},
        {"LIN-14", kJuly4, 50400, "2023-07-05T02:00:00.25+14:00"},
    };
#else
    // In a TZ text the sign is reversed: it tells what to add to local time to reach UTC, so
    // <+0530>-5:30 lies 19800 seconds east. M3.2.0 and M11.1.0 start and end daylight time on the
    // second Sunday in March and the first in November, which puts July at -14400 and January at
    // -18000.
    const Case cases[] = {
        {"UTC0", kMidJanuary, 0, "2023-01-15T12:00:00.25Z"},
        {"<+0530>-5:30", kMidJanuary, 19800, "2023-01-15T17:30:00.25+05:30"},
        {"<-0330>3:30", kMidJanuary, -12600, "2023-01-15T08:30:00.25-03:30"},
        {"EST5EDT,M3.2.0,M11.1.0", kMidJanuary, -18000, "2023-01-15T07:00:00.25-05:00"},
        {"EST5EDT,M3.2.0,M11.1.0", kJuly4, -14400, "2023-07-04T08:00:00.25-04:00"},
        {"<+14>-14", kJuly4, 50400, "2023-07-05T02:00:00.25+14:00"},
    };
#endif
    // Remembers the skipped row until the end. GTEST_SKIP returns from the test function, so
    // calling it inside the loop would drop the rows that follow.
    bool skippedSummer = false;
    for (const auto& c : cases) {
#ifdef _WIN32
        // Only the July row with EST5EDT has this offset, so the test picks out the one case that
        // needs daylight time.
        if (c.offset == -14400 && testsupport::runningUnderWine()) {
            skippedSummer = true;
            continue;
        }
#endif
        // Lives for one pass of the loop, so the former zone is back before the next row sets its
        // own. It must come before localTimestamp, which reads the zone.
        ScopedZone zone(c.zone);
        // The quarter second shows that the fraction survives the conversion to local time.
        const base::Time instant = timeAt(seconds(c.unixSeconds) + nanoseconds(250000000));
        const Timestamp local = base::localTimestamp(instant);
        const Timestamp utc = base::utcTimestamp(instant);
        EXPECT_EQ(local.offsetSeconds, c.offset) << c.zone;
        // Same instant, only written in another zone.
        EXPECT_EQ(local.unixSeconds, utc.unixSeconds) << c.zone;
        EXPECT_EQ(local.nanos, utc.nanos) << c.zone;
        EXPECT_EQ(base::formatRFC3339Nano(local), c.text) << c.zone;
    }
    if (skippedSummer) GTEST_SKIP() << "Wine: its C runtime ignores the daylight part of TZ";
}

TEST(BaseRFC1123ZTest, Formats) {
    struct Case {
        Timestamp t;
        const char* text;
    };
    // This form has no fraction, so 999999999 ns is dropped and the seconds stay at 00. The row
    // with 1136239445 is the instant of the layout itself and has to print exactly kLayout. The
    // weekday follows the shifted date: the same kNewYear is a Sunday in UTC and a Monday at
    // +0100.
    const Case cases[] = {
        {at(kJan4, 0, 3600), "Wed, 04 Jan 2023 09:05:00 +0100"},
        {at(kJan4, 999999999, 0), "Wed, 04 Jan 2023 08:05:00 +0000"},
        {at(kJan4, 0, 19800), "Wed, 04 Jan 2023 13:35:00 +0530"},
        {at(kJan4, 0, -12600), "Wed, 04 Jan 2023 04:35:00 -0330"},
        {at(1136239445, 0, -25200), "Mon, 02 Jan 2006 15:04:05 -0700"},
        {at(kNewYear, 0, 3600), "Mon, 01 Jan 2024 00:30:00 +0100"},
        {at(kNewYear, 0, 0), "Sun, 31 Dec 2023 23:30:00 +0000"},
        {at(951782400), "Tue, 29 Feb 2000 00:00:00 +0000"},
        {at(-14182940), "Sun, 20 Jul 1969 20:17:40 +0000"},
        {at(1688472000), "Tue, 04 Jul 2023 12:00:00 +0000"},
        {at(86400 * 2), "Sat, 03 Jan 1970 00:00:00 +0000"},
        {at(253402300799), "Fri, 31 Dec 9999 23:59:59 +0000"},
        {Timestamp{}, "Mon, 01 Jan 0001 00:00:00 +0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::formatRFC1123Z(c.t), c.text);
}

TEST(BaseRFC1123ZTest, WeekdaysFollowTheCalendar) {
    constexpr int64_t kSaturday2000 = 946684800;  // 2000-01-01, a Saturday
    // Runs over 2001 days in a row around the start of 2000, across a leap day and several year
    // ends, so a slip in the calendar arithmetic shows up as a jump in the weekday.
    for (int64_t d = -1000; d <= 1000; ++d) {
        const base::CivilTime c = base::civilTime(at(kSaturday2000 + d * 86400));
        // Sunday is 0 and Saturday 6. The inner remainder can be negative in C++, so 7 is added
        // and the remainder taken again: for d = -8, 6 - 8 is -2, then 5, a Friday.
        EXPECT_EQ(c.weekday, static_cast<int>(((6 + d) % 7 + 7) % 7)) << d;
    }
}

TEST(BaseRFC1123ZTest, ParsesAndRoundTrips) {
    struct Case {
        const char* text;
        int64_t unixSeconds;
        int32_t offset;
    };
    // The texts give local time and the expected seconds are UTC: 09:05 at +0100 and 04:35 at
    // -0330 are both kJan4.
    const Case cases[] = {
        {"Wed, 04 Jan 2023 09:05:00 +0100", kJan4, 3600},
        {"Wed, 04 Jan 2023 08:05:00 +0000", kJan4, 0},
        {"Wed, 04 Jan 2023 04:35:00 -0330", kJan4, -12600},
        {"Mon, 02 Jan 2006 15:04:05 -0700", 1136239445, -25200},
        {"Mon, 01 Jan 2024 00:30:00 +0100", kNewYear, 3600},
        {"Thu, 29 Feb 2024 12:00:00 +0000", 1709208000, 0},
        {"Tue, 29 Feb 2000 00:00:00 +0000", 951782400, 0},
        {"Sun, 20 Jul 1969 20:17:40 +0000", -14182940, 0},
        {"Fri, 31 Dec 9999 23:59:59 +0000", 253402300799, 0},
        {"Mon, 01 Jan 0001 00:00:00 +0000", Timestamp::kZeroUnixSeconds, 0},
    };
    for (const auto& c : cases) {
        const auto r = base::parseRFC1123Z(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r.value(), at(c.unixSeconds, 0, c.offset)) << c.text;
        // Writing the result again must give the same text, which also proves that the offset was
        // kept and not folded into the seconds.
        EXPECT_EQ(base::formatRFC1123Z(r.value()), c.text);
    }
}

TEST(BaseRFC1123ZTest, RefusesBadTexts) {
    // Builds the message for a text that does not fit the layout. rest is what remained unread
    // when parsing stopped, and element is the piece of the layout expected there: for "Wed, 4 Jan
    // ..." they are "4 Jan ..." and "02", as the day needs two digits.
    const auto cannot = [](std::string text, std::string rest, std::string element) {
        return "parsing time \"" + text + "\" as \"" + kLayout + "\": cannot parse \"" + rest +
               "\" as \"" + element + "\"";
    };
    // Builds the message for a text whose shape fits but which has a value out of range or
    // something left over at the end.
    const auto other = [](std::string text, std::string what) {
        return "parsing time \"" + text + "\"" + what;
    };
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string good = "Wed, 04 Jan 2023 09:05:00 +0100";
    // Layout errors are reported at the first piece that fails, so "09:05 +0100" stops at the
    // missing colon before the seconds. The day is checked against its month and year: 1900 has no
    // 29 February, being divisible by 100 but not by 400. A leap second of 60 is refused, and so
    // are offsets with 25 hours or 60 minutes.
    const Case cases[] = {
        {"", cannot("", "", "Mon")},
        {"Xyz, 04 Jan 2023 09:05:00 +0100",
         cannot("Xyz, 04 Jan 2023 09:05:00 +0100", "Xyz, 04 Jan 2023 09:05:00 +0100", "Mon")},
        {"Wed 04 Jan 2023 09:05:00 +0100",
         cannot("Wed 04 Jan 2023 09:05:00 +0100", " 04 Jan 2023 09:05:00 +0100", ", ")},
        {"Wed, 4 Jan 2023 09:05:00 +0100",
         cannot("Wed, 4 Jan 2023 09:05:00 +0100", "4 Jan 2023 09:05:00 +0100", "02")},
        {"Wed, 04 Jam 2023 09:05:00 +0100",
         cannot("Wed, 04 Jam 2023 09:05:00 +0100", "Jam 2023 09:05:00 +0100", "Jan")},
        {"Wed, 04 Jan 23 09:05:00 +0100",
         cannot("Wed, 04 Jan 23 09:05:00 +0100", "23 09:05:00 +0100", "2006")},
        {"Wed, 04 Jan 2023 9:05:00 +0100",
         cannot("Wed, 04 Jan 2023 9:05:00 +0100", "9:05:00 +0100", "15")},
        {"Wed, 04 Jan 2023 09.05:00 +0100",
         cannot("Wed, 04 Jan 2023 09.05:00 +0100", ".05:00 +0100", ":")},
        {"Wed, 04 Jan 2023 09:05 +0100", cannot("Wed, 04 Jan 2023 09:05 +0100", " +0100", ":")},
        {"Wed, 04 Jan 2023 09:05:00", cannot("Wed, 04 Jan 2023 09:05:00", "", " ")},
        {"Wed, 04 Jan 2023 09:05:00 ", cannot("Wed, 04 Jan 2023 09:05:00 ", "", "-0700")},
        {"Wed, 04 Jan 2023 09:05:00 MST", cannot("Wed, 04 Jan 2023 09:05:00 MST", "MST", "-0700")},
        {"Wed, 04 Jan 2023 09:05:00 +01", cannot("Wed, 04 Jan 2023 09:05:00 +01", "+01", "-0700")},
        {"Wed, 04 Jan 2023 09:05:00 +01:00",
         cannot("Wed, 04 Jan 2023 09:05:00 +01:00", "+01:00", "-0700")},
        {"2023-01-04T09:05:00+01:00",
         cannot("2023-01-04T09:05:00+01:00", "2023-01-04T09:05:00+01:00", "Mon")},
        {good + " ", other(good + " ", ": extra text: \" \"")},
        {good + "x", other(good + "x", ": extra text: \"x\"")},
        {"Wed, 30 Feb 2024 00:00:00 +0000",
         other("Wed, 30 Feb 2024 00:00:00 +0000", ": day out of range")},
        {"Wed, 29 Feb 2023 00:00:00 +0000",
         other("Wed, 29 Feb 2023 00:00:00 +0000", ": day out of range")},
        {"Mon, 29 Feb 1900 00:00:00 +0000",
         other("Mon, 29 Feb 1900 00:00:00 +0000", ": day out of range")},
        {"Mon, 31 Apr 2023 00:00:00 +0000",
         other("Mon, 31 Apr 2023 00:00:00 +0000", ": day out of range")},
        {"Mon, 00 Jan 2023 00:00:00 +0000",
         other("Mon, 00 Jan 2023 00:00:00 +0000", ": day out of range")},
        {"Mon, 32 Jan 2023 00:00:00 +0000",
         other("Mon, 32 Jan 2023 00:00:00 +0000", ": day out of range")},
        {"Mon, 02 Jan 2023 24:00:00 +0000",
         other("Mon, 02 Jan 2023 24:00:00 +0000", ": value out of range")},
        {"Mon, 02 Jan 2023 23:60:00 +0000",
         other("Mon, 02 Jan 2023 23:60:00 +0000", ": value out of range")},
        {"Mon, 02 Jan 2023 23:59:60 +0000",
         other("Mon, 02 Jan 2023 23:59:60 +0000", ": value out of range")},
        {"Mon, 02 Jan 2023 23:59:59 +2500",
         other("Mon, 02 Jan 2023 23:59:59 +2500", ": value out of range")},
        {"Mon, 02 Jan 2023 23:59:59 -0160",
         other("Mon, 02 Jan 2023 23:59:59 -0160", ": value out of range")},
    };
    for (const auto& c : cases) {
        const auto r = base::parseRFC1123Z(c.text);
        // Stops the test if a bad text is accepted, because the next line reads an error that
        // would not be there.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

}  // namespace
