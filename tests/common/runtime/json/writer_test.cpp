/*
 * Compares the JSON writer's output byte for byte with expected text. Each table row pairs an
 * escape mode with a callback that drives a Writer, which appends to a string the test owns, so
 * the finished text is read from that string. Another test lets two writers work on one buffer.
 * The time tests call boundedTime, which reports an error for a year outside 0 to 9999 and must
 * then leave the buffer as it was.
 */
#include "common/runtime/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace {

using json::Escape;
using json::Writer;

struct Case {
    const char* name;
    Escape escape;
    std::function<void(Writer&)> write;
    std::string want;
};

TEST(JsonWriter, WritesCompactJson) {
    const Case cases[] = {
        {"empty object", Escape::Html, [](Writer& w) { w.beginObject().endObject(); }, "{}"},
        {"empty array", Escape::Html, [](Writer& w) { w.beginArray().endArray(); }, "[]"},
        {"members in order", Escape::Html,
         [](Writer& w) {
             w.beginObject().member("b", "1").key("a").integer(2).key("c").boolean(false);
             w.key("d").null().endObject();
         },
         R"({"b":"1","a":2,"c":false,"d":null})"},
        {"escapes, html-safe", Escape::Html,
         [](Writer& w) { w.beginObject().member("<k>", "q\"\\\n\x01&\xFF").endObject(); },
         R"({"\u003ck\u003e":"q\"\\\n\u0001\u0026\ufffd"})"},
        {"escapes, record", Escape::Record,
         [](Writer& w) { w.beginObject().member("<k>", "q\"&\xE2\x80\xA8").endObject(); },
         "{\"<k>\":\"q\\\"&\xE2\x80\xA8\"}"},
        {"nesting", Escape::Html,
         [](Writer& w) {
             // A comma has to follow a closed container as well as a plain value, but not an
             // opening bracket or a key.
             w.beginObject().key("a").beginArray().integer(1).beginObject().endObject();
             w.beginArray().endArray().string("x").endArray();
             w.key("o").beginObject().key("p").beginObject().member("q", "").endObject();
             w.endObject().endObject();
         },
         R"({"a":[1,{},[],"x"],"o":{"p":{"q":""}}})"},
        {"integers", Escape::Html,
         [](Writer& w) {
             w.beginArray().integer(0).integer(-7).integer(std::numeric_limits<int64_t>::min());
             // This value is above the int64_t range, so integer must keep unsigned arguments
             // unsigned; read as signed it would come out as -1.
             w.integer(std::numeric_limits<uint64_t>::max()).endArray();
         },
         "[0,-7,-9223372036854775808,18446744073709551615]"},
        {"floats", Escape::Html,
         [](Writer& w) {
             w.beginArray();
             for (double v : {0.5, -2.0, 1e-7, 1e21, 123456789.125, 0.0}) w.number(v);
             w.endArray();
         },
         "[0.5,-2,1e-7,1e+21,123456789.125,0]"},
        {"no form for NaN and infinity", Escape::Html,
         [](Writer& w) {
             w.beginArray().integer(1);
             // A refused number must add neither text nor a comma, or the 1 and the 2 would not
             // end up with a single comma between them.
             EXPECT_FALSE(w.number(std::nan("")));
             EXPECT_FALSE(w.number(std::numeric_limits<double>::infinity()));
             w.integer(2).endArray();
         },
         "[1,2]"},
        {"time and raw", Escape::Html,
         [](Writer& w) {
             // The 5000 nanoseconds give .000005, and the offset of 3600 seconds moves the epoch
             // to 01:00:00+01:00.
             w.beginObject().key("t").time(base::Timestamp{0, 5000, 3600});
             w.rawMember("r", R"({"x":[1]})").key("z").time(base::Timestamp{}).endObject();
         },
         R"({"t":"1970-01-01T01:00:00.000005+01:00","r":{"x":[1]},"z":"0001-01-01T00:00:00Z"})"},
    };
    for (const Case& c : cases) {
        std::string out;
        Writer w(out, c.escape);
        c.write(w);
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(JsonWriter, WritersShareABufferAfterOtherText) {
    std::string out = "prefix ";
    Writer outer(out);
    // The key is left waiting for its value, which the inner writer puts into the same buffer. The
    // outer one must still set a comma before its next key, although it did not write that value
    // itself.
    outer.beginObject().key("inner");
    Writer inner(out);
    inner.beginObject().member("a", "b").endObject();
    outer.key("next").integer(1).endObject();
    EXPECT_EQ(out, R"(prefix {"inner":{"a":"b"},"next":1})");
}

// 2026-12-14T17:55:15Z
constexpr int64_t kDec14 = 1797270915;
constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
constexpr int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z

base::Timestamp at(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds) {
    return base::Timestamp{unixSeconds, nanos, offsetSeconds};
}

struct TimeCase {
    const char* name;
    base::Timestamp t;
    std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeCase.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class JSONTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(JSONTimeTest, WritesRFC3339WithOffset) {
    const TimeCase& c = GetParam();
    std::string out = "x";
    ASSERT_FALSE(Writer(out).boundedTime(c.t));
    EXPECT_EQ(out, "x\"" + c.want + "\"");
}

// The instant is UTC and the offset shifts the printed clock: 17:55:15 with -(5 * 3600 + 30 * 60)
// = -19800 seconds prints 12:25:15-05:30. The names become part of the test names, so they must be
// unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Forms, JSONTimeTest,
    ::testing::Values(
        TimeCase{"FractionTrimmedEastOffset", at(kDec14, 123456700, 3600),
                 "2026-12-14T18:55:15.1234567+01:00"},
        TimeCase{"WholeSecondHasNoDot", at(kDec14, 0, 3600), "2026-12-14T18:55:15+01:00"},
        TimeCase{"NanosecondKept", at(kDec14, 1, 0), "2026-12-14T17:55:15.000000001Z"},
        TimeCase{"ZeroOffsetIsZ", at(kDec14, 500000000, 0), "2026-12-14T17:55:15.5Z"},
        TimeCase{"WestOffsetWithMinutes", at(kDec14, 0, -(5 * 3600 + 30 * 60)),
                 "2026-12-14T12:25:15-05:30"},
        TimeCase{"OffsetCrossesMidnight", at(kDec14 + 6 * 3600, 0, 14 * 3600),
                 "2026-12-15T13:55:15+14:00"},
        TimeCase{"YearZero", at(kYear0, 0, 0), "0000-01-01T00:00:00Z"},
        TimeCase{"LastSecondOf9999", at(kYear10000 - 1, 999999999, 0),
                 "9999-12-31T23:59:59.999999999Z"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

TEST(JSONTime, YearsOutsideZeroTo9999AreRefused) {
    // The third instant is still 9999-12-31T23:00:00 in UTC, but its hour of offset makes the
    // local year 10000, so the range applies to the shifted time.
    for (const base::Timestamp& t :
         {at(kYear10000, 0, 0), at(kYear0 - 1, 0, 0), at(kYear10000 - 3600, 0, 3600)}) {
        std::string out = "x";
        base::Error err = Writer(out).boundedTime(t);
        ASSERT_TRUE(err) << t.unixSeconds;
        EXPECT_EQ(err.message(), "year outside of range [0,9999]");
        EXPECT_EQ(out, "x") << "nothing appended on failure";
    }
}

}  // namespace
