/*
 * Checks the printf-like formatter through its three entry points: sprintf with a ready list of
 * Arg values, format, which builds that list from its own arguments, and errorf, which turns the
 * text into an Error. Most tests are tables of format, arguments and wanted text, run by one
 * shared helper. Much of the weight lies on misuse: a missing, surplus or ill-typed argument or a
 * cut-off directive must leave a visible marker in the text, and formatting carries on after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/format.hpp"
#include "platform/base/error.hpp"

namespace {

using base::Arg;

// One table row. A braced value such as {42} or {"abc"} converts to an Arg, so the C++ type of the
// literal decides which type the formatter sees: 5 is an int, 3u a uint, 1.5f a float32.
struct Case {
    const char* format;
    std::vector<Arg> args;
    std::string want;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the format string identifies
        // the row that failed.
        EXPECT_EQ(base::sprintf(c.format, c.args), c.want) << "format: " << c.format;
    }
}

// The static error lives until the program ends, so an argument made from the returned reference
// stays valid whether it copies the error or points to it.
const base::Error& boom() {
    static const base::Error e = base::newError("boom");
    return e;
}

// Stands for a struct that prints itself. The callback appends to the output, and its flag is true
// for %+v, which asks for field names, and false for %v and %s.
Arg record() {
    return Arg::printer(
        [](std::string& out, bool names) { out += names ? "{Name:x Port:1}" : "{x 1}"; });
}

// The magnitude of this value does not fit in int64_t, so printing it by negating first would
// overflow.
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
constexpr uint64_t kMaxUint = std::numeric_limits<uint64_t>::max();

TEST(BaseFormatTest, Verbs) {
    // A default-constructed Error holds no error and prints as <nil>.
    static const base::Error none;
    // %x writes a negative number as a sign and magnitude, -255 as -ff, and a string byte by byte.
    // %q and %c take an integer as a character code, with U+FFFD for the impossible -1. Floats
    // that are exact ties go to the even digit: 2.5 with %.0f gives 2, and -0.25 with %.1f gives
    // -0.2.
    check({
        {"%s", {"abc"}, "abc"},
        {"%v", {"abc"}, "abc"},
        {"[%s]", {""}, "[]"},
        {"%d", {42}, "42"},
        {"%d", {-7}, "-7"},
        {"%d", {kMaxUint}, "18446744073709551615"},
        {"%d", {kMinInt}, "-9223372036854775808"},
        {"%v", {kMinInt}, "-9223372036854775808"},
        {"%v", {true}, "true"},
        {"%v", {nullptr}, "<nil>"},
        {"%v", {1.5}, "1.5"},
        {"%v", {0.0}, "0"},
        {"%t", {false}, "false"},
        {"%t", {true}, "true"},
        {"%x", {255}, "ff"},
        {"%X", {255}, "FF"},
        {"%#x", {255}, "0xff"},
        {"%x", {-255}, "-ff"},
        {"%x", {kMaxUint}, "ffffffffffffffff"},
        {"%x", {"hi"}, "6869"},
        {"%X", {"\xff\x01"}, "FF01"},
        {"%x", {"\xc2\xb5"}, "c2b5"},
        {"%q", {"a\"b\\c\n"}, "\"a\\\"b\\\\c\\n\""},
        {"%q", {"\x01\x7f\t"}, "\"\\x01\\x7f\\t\""},
        {"%q", {"\xff"}, "\"\\xff\""},
        {"%q", {"\xc2\xb5s"}, "\"\xc2\xb5s\""},
        {"%q", {"%d"}, "\"%d\""},
        {"%q", {65}, "'A'"},
        {"%q", {34}, "'\"'"},
        {"%q", {39}, "'\\''"},
        {"%q", {10}, "'\\n'"},
        {"%q", {0xB5u}, "'\xc2\xb5'"},
        {"%c", {65}, "A"},
        {"%c", {0xB5u}, "\xc2\xb5"},
        {"%c", {0x1F600}, "\xf0\x9f\x98\x80"},
        {"%c", {-1}, "\xef\xbf\xbd"},
        {"%f", {3.14159}, "3.141590"},
        {"%f", {0.5f}, "0.500000"},
        {"%.2f", {3.14159}, "3.14"},
        {"%.0f", {2.5}, "2"},
        {"%+.1f", {2.0}, "+2.0"},
        {"%.1f", {-0.25}, "-0.2"},
        {"%e", {1234.5678}, "1.234568e+03"},
        {"%v", {boom()}, "boom"},
        {"%s", {boom()}, "boom"},
        {"%q", {boom()}, "\"boom\""},
        {"%w", {boom()}, "boom"},
        {"%v", {none}, "<nil>"},
        {"%v", {record()}, "{x 1}"},
        {"%+v", {record()}, "{Name:x Port:1}"},
        {"%s", {record()}, "{x 1}"},
    });
}

TEST(BaseFormatTest, WidthAndFlags) {
    // The sign counts towards the width and comes before the zeros: %05d of -42 is -0042. A minus
    // flag beats zero filling, and so does a precision on an integer, which makes %08.3d of 5
    // three digits padded with spaces. For text the precision cuts first and the width pads what
    // is left, so %5.1s of xyz is four spaces and x.
    check({
        {"%5d", {42}, "   42"},
        {"%-5d|", {42}, "42   |"},
        {"%05d", {-42}, "-0042"},
        {"%05d", {42}, "00042"},
        {"%-05d|", {7}, "7    |"},
        {"%0-5d|", {7}, "7    |"},
        {"%+d", {5}, "+5"},
        {"%+d", {-5}, "-5"},
        {"% d", {5}, " 5"},
        {"% d", {-5}, "-5"},
        {"%3d", {12345}, "12345"},
        {"%6x", {255}, "    ff"},
        {"% 05d", {42}, " 0042"},
        {"%+05d", {42}, "+0042"},
        {"%08.3d", {5}, "     005"},
        {"%.3d", {-5}, "-005"},
        {"%6s", {"ab"}, "    ab"},
        {"%-6s|", {"ab"}, "ab    |"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%.3v", {"abcdef"}, "abc"},
        {"%.9s", {"abc"}, "abc"},
        {"%5.1s", {"xyz"}, "    x"},
        {"%.0s|", {"xyz"}, "|"},
        // Width and precision count characters, not bytes.
        {"%6s", {"\xc2\xb5s"}, "    \xc2\xb5s"},
        {"%-4s|", {"\xc2\xb5s"}, "\xc2\xb5s  |"},
        {"%.1s", {"\xc2\xb5s"}, "\xc2\xb5"},
        {"%.2s", {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"}, "\xe2\x82\xac\xe2\x82\xac"},
        {"%5t", {true}, " true"},
        {"%-6t|", {false}, "false |"},
        {"%8.3f", {3.14159}, "   3.142"},
        {"%-8.2f|", {3.14159}, "3.14    |"},
        {"%08.3f", {-3.14159}, "-003.142"},
        {"%7v", {nullptr}, "  <nil>"},
        {"%10v|", {boom()}, "      boom|"},
        {"%-10s|", {boom()}, "boom      |"},
        {"%8q", {"a"}, "     \"a\""},
    });
}

TEST(BaseFormatTest, DirectiveWithoutArgumentPrintsMissing) {
    // Flags, width and precision are dropped from the marker, which names only the verb. The verb
    // is read as a whole UTF-8 character, so a two-byte one is not split.
    check({
        {"%d", {}, "%!d(MISSING)"},
        {"%v", {}, "%!v(MISSING)"},
        {"%w", {}, "%!w(MISSING)"},
        {"%s %s", {"a"}, "a %!s(MISSING)"},
        {"%-5d|", {}, "%!d(MISSING)|"},
        {"%5.2f|", {}, "%!f(MISSING)|"},
        {"%\xc3\xa9", {}, "%!\xc3\xa9(MISSING)"},
        {"%d %% %d", {1}, "1 % %!d(MISSING)"},
    });
}

TEST(BaseFormatTest, NeverReadsBeyondTheGivenArguments) {
    // The formatter is handed a shorter view of a longer array: what lies past the view
    // must not show up.
    const Arg backing[] = {Arg(1), Arg("secret"), Arg(3)};
    // The view has length 1 over three elements, so reading by the array instead of the span would
    // print "secret" here.
    EXPECT_EQ(base::sprintf("%d %s %d", std::span<const Arg>(backing, 1)),
              "1 %!s(MISSING) %!d(MISSING)");
    EXPECT_EQ(base::sprintf("%v", std::span<const Arg>()), "%!v(MISSING)");
    EXPECT_EQ(base::format("%d %d %d", 1), "1 %!d(MISSING) %!d(MISSING)");
    // A %w without an argument still yields an Error, with the marker in its message.
    EXPECT_EQ(base::errorf("%s: %w", "x").message(), "x: %!w(MISSING)");
}

TEST(BaseFormatTest, BadVerbPrintsTypeAndValue) {
    // The marker gives the verb, the type and the value; a null has no type and shows as <nil>
    // alone. The ill-typed argument is still used up: in "%d|%s" the second directive gets b, not
    // a again.
    check({
        {"%d", {"x"}, "%!d(string=x)"},
        {"%s", {5}, "%!s(int=5)"},
        {"%s", {3u}, "%!s(uint=3)"},
        {"%z", {5}, "%!z(int=5)"},
        {"%d", {true}, "%!d(bool=true)"},
        {"%t", {"x"}, "%!t(string=x)"},
        {"%t", {1}, "%!t(int=1)"},
        {"%d", {nullptr}, "%!d(<nil>)"},
        {"%d", {1.5}, "%!d(float64=1.5)"},
        {"%s", {1.5f}, "%!s(float32=1.5)"},
        {"%d", {boom()}, "%!d(*errors.errorString=boom)"},
        {"%d", {record()}, "%!d(struct={x 1})"},
        {"%\xc3\xa9", {5}, "%!\xc3\xa9(int=5)"},
        {"%d|%s", {"a", "b"}, "%!d(string=a)|b"},
    });
}

TEST(BaseFormatTest, ExtraArgumentsAreListed) {
    // Surplus arguments are gathered in one marker at the end, even when the format is empty.
    check({
        {"a", {1}, "a%!(EXTRA int=1)"},
        {"", {true}, "%!(EXTRA bool=true)"},
        {"%d", {1, "x", nullptr}, "1%!(EXTRA string=x, <nil>)"},
        {"%s", {"a", boom()}, "a%!(EXTRA *errors.errorString=boom)"},
        {"%s", {"a", 2.5}, "a%!(EXTRA float64=2.5)"},
    });
}

TEST(BaseFormatTest, TrailingPercentAndDoublePercent) {
    // A directive cut off by the end of the text uses no argument, so "abc%" with 1 gets both
    // markers. %% is consumed as a pair, which leaves the d of "%%d" as plain text and its
    // argument as surplus.
    check({
        {"abc%", {}, "abc%!(NOVERB)"},
        {"%", {}, "%!(NOVERB)"},
        {"%-", {}, "%!(NOVERB)"},
        {"%5", {}, "%!(NOVERB)"},
        {"%5.2", {}, "%!(NOVERB)"},
        {"abc%", {1}, "abc%!(NOVERB)%!(EXTRA int=1)"},
        {"%%", {}, "%"},
        {"100%%", {}, "100%"},
        {"%d%%", {50}, "50%"},
        {"a%%%s", {"b"}, "a%b"},
        {"%%d", {1}, "%d%!(EXTRA int=1)"},
    });
}

TEST(BaseFormatTest, ErrorTextUsedAsFormat) {
    // A message built from an error's text treats a '%' in it as a directive: it gets the
    // visible markers and never reads an argument.
    struct TextCase {
        const char* text;
        const char* formatted;
    };
    // In "disk 100% full" the space after the percent sign is read as a flag and f as the verb, so
    // both vanish into the marker and only "ull" is left.
    const TextCase cases[] = {
        {"disk 100% full", "disk 100%!f(MISSING)ull"},
        {"rate 50%", "rate 50%!(NOVERB)"},
        {"bad %s and %d", "bad %!s(MISSING) and %!d(MISSING)"},
        {"100%% sure", "100% sure"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        const base::Error err = base::newError(c.text);
        EXPECT_EQ(base::format(err.message()), c.formatted) << c.text;
        const base::Error again = base::errorf(err.message());
        EXPECT_EQ(again.message(), c.formatted) << c.text;
        // Without a %w argument there is no inner error to unwrap.
        EXPECT_FALSE(again.unwrap()) << c.text;
        // As an argument the text stays as it is.
        EXPECT_EQ(base::format("%s", err.message()), c.text);
        EXPECT_EQ(base::format("%v", err), c.text);
    }
}

TEST(BaseFormatTest, ArgumentTypesFromTheTemplate) {
    const std::string owned = "a";
    const char* nullText = nullptr;
    // A null const char* prints as an empty string, unlike a nullptr argument, which prints as
    // <nil>.
    EXPECT_EQ(base::format("%s|%s|%s|%s|", owned, std::string_view("b"), "c", nullText), "a|b|c||");
    // Narrow integers print as numbers; an unsigned char of 5 gives 5 and not the control
    // character.
    EXPECT_EQ(base::format("%d %d %d %d %d", int8_t{-1}, uint16_t{2}, size_t{3}, int64_t{-4},
                           static_cast<unsigned char>(5)),
              "-1 2 3 -4 5");
    EXPECT_EQ(base::format("%v %s", base::Duration(std::chrono::seconds(90)), base::Duration(1500)),
              "1m30s 1.5\xc2\xb5s");
    // The printed duration is 5 characters but 6 bytes long, so a width of 8 adds three spaces.
    EXPECT_EQ(base::format("%8v|", base::Duration(1500)), "   1.5\xc2\xb5s|");
    // A Duration is not taken for an integer, although it holds a count: %d refuses it and names
    // its type "value".
    EXPECT_EQ(base::format("%d", base::Duration(5)), "%!d(value=5ns)");
    EXPECT_EQ(base::format("%v", boom()), "boom");
    EXPECT_EQ(base::format("no args"), "no args");
}

}  // namespace
