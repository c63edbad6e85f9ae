/*
 * Checks, byte for byte, how json::appendString turns text into a quoted JSON string. A helper
 * collects the output in a fresh string, and both the plain tests and the parameterized suite
 * compare its result with the expected literal. Two escaping modes are covered, with the HTML one
 * as the helper's default.
 */
#include "common/runtime/json/text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

std::string jsonString(std::string_view text, json::Escape escape = json::Escape::Html) {
    std::string out;
    json::appendString(out, text, escape);
    return out;
}

TEST(JsonString, Escaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        // Invalid UTF-8: each bad byte becomes U+FFFD.
        {"a\xFF"
         "b",
         R"("a\ufffdb")"},
        {"\xC3", R"("\ufffd")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(jsonString(in), want) << in;
}

// Record mode differs in leaving <, &, > and U+2028 as they are; quotes, control characters and
// invalid bytes are still escaped.
TEST(JsonString, RecordEscapingLeavesMarkupAndSeparators) {
    EXPECT_EQ(jsonString("<a&b>\xE2\x80\xA8", json::Escape::Record), "\"<a&b>\xE2\x80\xA8\"");
    EXPECT_EQ(jsonString("q\"\x01\xFF", json::Escape::Record), R"("q\"\u0001\ufffd")");
}

// The escaping of the texts an event body carries, case by case.
struct EscapeCase {
    const char* name;
    // A std::string rather than a char pointer, so that an input can hold a zero byte; such cases
    // pass their length explicitly.
    std::string input;
    std::string want;  // without the surrounding quotes
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// EscapeCase. Failures then show the case name instead of raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JSONStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JSONStringTest, WritesTheExpectedBytes) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(jsonString(c.input), "\"" + c.want + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Escaping, JSONStringTest,
    ::testing::Values(
        EscapeCase{"Empty", "", ""}, EscapeCase{"PlainWithSpaces", "  line one  ", "  line one  "},
        EscapeCase{"HtmlAndQuotes", "<b> & \"x\"", "\\u003cb\\u003e \\u0026 \\\"x\\\""},
        EscapeCase{"Backslash", "C:\\evil\\x.exe", "C:\\\\evil\\\\x.exe"},
        EscapeCase{"NamedControls", "a\nb\rc\td", "a\\nb\\rc\\td"},
        EscapeCase{"OtherControlsLowerHex", std::string("\x00\x01\x08\x0b\x0c\x1b\x1f", 7),
                   "\\u0000\\u0001\\u0008\\u000b\\u000c\\u001b\\u001f"},
        EscapeCase{"DelAndSlashAsIs", "\x7f/", "\x7f/"},
        EscapeCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        EscapeCase{"ValidMultibyteAsIs", "\u00e9\u20ac\U0001F600\uFFFD\u2027\u202a",
                   "\u00e9\u20ac\U0001F600\uFFFD\u2027\u202a"},
        EscapeCase{"LoneInvalidByte",
                   "a\xff"
                   "b",
                   "a\\ufffdb"},
        EscapeCase{"TruncatedAtEnd", "a\xc3", "a\\ufffd"},
        EscapeCase{"TruncatedBeforeAscii",
                   "\xe2\x82"
                   "A",
                   "\\ufffd\\ufffdA"},
        EscapeCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"AboveMaxCodePoint", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"MaxCodePointAsIs", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        EscapeCase{"StrayContinuation", "\x80\xbf", "\\ufffd\\ufffd"},
        EscapeCase{"InvalidThenValid", "\xf0\x9f\x98\xc3\xa9", "\\ufffd\\ufffd\\ufffd\u00e9"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

}  // namespace
