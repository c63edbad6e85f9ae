/*
 * Checks a writer that appends compact JSON straight to a caller's string through chained calls.
 * The caller opens and closes objects and arrays and names the keys, while the writer places the
 * commas and colons and escapes the text. Each table row drives a new writer over an empty string;
 * a last test lets two writers work on one string.
 */
#include "common/runtime/base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace {

using base::JsonEscape;
using base::JsonWriter;

struct Case {
    const char* name;
    JsonEscape escape;
    // The row's calls on the writer, kept as a function so that the loop can supply the writer and
    // its buffer.
    std::function<void(JsonWriter&)> write;
    std::string want;
};

TEST(BaseJsonWriter, WritesCompactJson) {
    const Case cases[] = {
        {"empty object", JsonEscape::Html, [](JsonWriter& w) { w.beginObject().endObject(); },
         "{}"},
        {"empty array", JsonEscape::Html, [](JsonWriter& w) { w.beginArray().endArray(); }, "[]"},
        {"members in order", JsonEscape::Html,
         [](JsonWriter& w) {
             w.beginObject().member("b", "1").key("a").integer(2).key("c").boolean(false);
             w.key("d").null().endObject();
         },
         R"({"b":"1","a":2,"c":false,"d":null})"},
        {"escapes, html-safe", JsonEscape::Html,
         [](JsonWriter& w) { w.beginObject().member("<k>", "q\"\\\n\x01&\xFF").endObject(); },
         R"({"\u003ck\u003e":"q\"\\\n\u0001\u0026\ufffd"})"},
        {"escapes, record", JsonEscape::Record,
         [](JsonWriter& w) { w.beginObject().member("<k>", "q\"&\xE2\x80\xA8").endObject(); },
         "{\"<k>\":\"q\\\"&\xE2\x80\xA8\"}"},
        {"nesting", JsonEscape::Html,
         [](JsonWriter& w) {
             // After an inner container closes, the next element of the outer one still needs its
             // comma, so the writer has to know where it stands at each depth.
             w.beginObject().key("a").beginArray().integer(1).beginObject().endObject();
             w.beginArray().endArray().string("x").endArray();
             w.key("o").beginObject().key("p").beginObject().member("q", "").endObject();
             w.endObject().endObject();
         },
         R"({"a":[1,{},[],"x"],"o":{"p":{"q":""}}})"},
        {"integers", JsonEscape::Html,
         [](JsonWriter& w) {
             // The two extremes need separate signed and unsigned handling: the uint64_t maximum
             // would print as -1 if it went through int64_t.
             w.beginArray().integer(0).integer(-7).integer(std::numeric_limits<int64_t>::min());
             w.integer(std::numeric_limits<uint64_t>::max()).endArray();
         },
         "[0,-7,-9223372036854775808,18446744073709551615]"},
        {"floats", JsonEscape::Html,
         [](JsonWriter& w) {
             w.beginArray();
             for (double v : {0.5, -2.0, 1e-7, 1e21, 123456789.125, 0.0}) w.number(v);
             w.endArray();
         },
         "[0.5,-2,1e-7,1e+21,123456789.125,0]"},
        {"no form for NaN and infinity", JsonEscape::Html,
         [](JsonWriter& w) {
             w.beginArray().integer(1);
             // A refused number returns false and leaves the output untouched, comma included,
             // which is why the result is [1,2] and not [1,,2].
             EXPECT_FALSE(w.number(std::nan("")));
             EXPECT_FALSE(w.number(std::numeric_limits<double>::infinity()));
             w.integer(2).endArray();
         },
         "[1,2]"},
        {"time and raw", JsonEscape::Html,
         [](JsonWriter& w) {
             // 5000 nanoseconds print as .000005, and the offset of 3600 seconds moves the clock
             // from 00:00 to 01:00. The raw member goes in as it stands, without quotes or
             // escapes.
             w.beginObject().key("t").time(base::Timestamp{0, 5000, 3600});
             w.rawMember("r", R"({"x":[1]})").key("z").time(base::Timestamp{}).endObject();
         },
         R"({"t":"1970-01-01T01:00:00.000005+01:00","r":{"x":[1]},"z":"0001-01-01T00:00:00Z"})"},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonWriter w(out, c.escape);
        c.write(w);
        // The text is read while the writer still exists, with no closing call, so nothing may be
        // held back in it.
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(BaseJsonWriter, WritersShareABufferAfterOtherText) {
    std::string out = "prefix ";
    JsonWriter outer(out);
    outer.beginObject().key("inner");
    // The inner writer starts on a buffer that already holds text and must not put a comma before
    // its object. The outer one takes no part in writing that value, yet has to put a comma before
    // "next".
    JsonWriter inner(out);
    inner.beginObject().member("a", "b").endObject();
    outer.key("next").integer(1).endObject();
    EXPECT_EQ(out, R"(prefix {"inner":{"a":"b"},"next":1})");
}

}  // namespace
