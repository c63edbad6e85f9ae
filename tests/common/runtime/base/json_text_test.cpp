/*
 * Checks how text is quoted and escaped as a JSON string in two modes, Html and Record. Html also
 * escapes markup characters and the separators U+2028 and U+2029, which Record leaves alone; both
 * replace invalid UTF-8.
 */
#include "common/runtime/base/json_text.hpp"

#include <gtest/gtest.h>

namespace {

std::string jsonString(std::string_view text, base::JsonEscape escape = base::JsonEscape::Html) {
    std::string out;
    base::appendJSONString(out, text, escape);
    return out;
}

TEST(BaseJsonString, Escaping) {
    // The row with control bytes gives its length, because the leading zero byte would end a C
    // string. It also shows that 0x7f passes through unescaped.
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

TEST(BaseJsonString, RecordEscapingLeavesMarkupAndSeparators) {
    EXPECT_EQ(jsonString("<a&b>\xE2\x80\xA8", base::JsonEscape::Record), "\"<a&b>\xE2\x80\xA8\"");
    EXPECT_EQ(jsonString("q\"\x01\xFF", base::JsonEscape::Record), R"("q\"\u0001\ufffd")");
}

}  // namespace
