/*
 * Checks decoding and encoding of UTF-8 against tables of byte sequences. A well-formed sequence
 * gives its length and code point, and appendUtf8 has to turn that code point back into the same
 * bytes; an ill-formed one gives length 0.
 */
#include "platform/unicode/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Length, WellFormedSequencesAndTheirCodePoints) {
    struct Case {
        const char* bytes;
        std::size_t length;
        char32_t cp;
    };
    const Case cases[] = {
        {"a", 1, U'a'},
        {"\xc3\xbc", 2, U'\u00fc'},
        {"\xe6\x97\xa5", 3, U'\u65e5'},
        {"\xef\xbf\xbd", 3, U'\ufffd'},
        {"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
        {"\xf4\x8f\xbf\xbf", 4, U'\U0010FFFF'},
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(unicode::utf8Length(c.bytes, 0, &cp), c.length) << c.bytes;
        EXPECT_EQ(cp, c.cp) << c.bytes;
        std::string written;
        unicode::appendUtf8(written, c.cp);
        EXPECT_EQ(written, c.bytes);
    }
}

TEST(Utf8Length, IllFormedSequencesAreZero) {
    // Two rows worked out: e0 9f bf would give U+07FF, which fits in two bytes, and f4 90 80 80
    // would give U+110000, one past the last code point.
    const char* const cases[] = {
        "\x80",              // continuation without a lead
        "\xc0\x80",          // overlong
        "\xc1\xbf",          // overlong
        "\xe0\x9f\xbf",      // overlong
        "\xed\xa0\x80",      // surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xf5\x80\x80\x80",  // lead past U+10FFFF
        "\xf8\x88\x80\x80",  // five-byte lead
        "\xe6\x97",          // cut short
        "\xe6\x97z",         // ASCII inside
    };
    for (const char* c : cases) EXPECT_EQ(unicode::utf8Length(c, 0), 0u) << c;
}

}  // namespace
