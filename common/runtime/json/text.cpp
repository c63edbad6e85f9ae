/*
 * Writes text and doubles as JSON tokens and turns a JSON string token back into text. Both string
 * directions walk the input by whole UTF-8 sequences; a byte that starts no valid one becomes
 * U+FFFD and is stepped over singly, so bad input cannot stall either loop. Writing appends to the
 * caller's buffer, while reading builds a new string and relies on its input having been checked
 * as JSON beforehand.
 */
#include "common/runtime/json/text.hpp"

#include <charconv>
#include <cmath>

#include "common/runtime/json/detail/escapes.hpp"
#include "platform/unicode/utf8.hpp"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = 0xFFFD;

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xf];
    out += kHex[(code >> 8) & 0xf];
    out += kHex[(code >> 4) & 0xf];
    out += kHex[code & 0xf];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace detail {

int32_t escapedUnit(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int32_t unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(s[k]);
        if (h < 0) return -1;
        // Each digit moves the earlier ones up by four bits: 00e9 runs through 0, 0, 14 and 233.
        unit = unit * 16 + h;
    }
    return unit;
}

}  // namespace detail

void appendString(std::string& out, std::string_view text, Escape escape) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    if (escape == Escape::Html) {
                        appendUnicodeEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
                    break;
                default:
                    if (c < 0x20) {
                        appendUnicodeEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        char32_t code = 0;
        const size_t n = unicode::utf8Length(text, i, &code);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (escape == Escape::Html && (code == 0x2028 || code == 0x2029)) {
            appendUnicodeEscape(out, code);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    out += '"';
}

bool appendFloat(std::string& out, double value) {
    // Tested first because to_chars would write "inf" or "nan", which JSON does not have.
    if (!std::isfinite(value)) return false;
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain digits in the usual range, exponent form for very large and very small numbers.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    // Without a precision, to_chars gives the shortest digits that read back as the same double.
    // The bounds above keep the fixed form to at most 21 digits before the point, so the buffer
    // cannot run out.
    auto result =
        exponent
            ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
            : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (exponent) {
        // "1e-07" is written "1e-7": drop a leading zero of a two-digit exponent.
        const size_t e = text.find('e');
        // Four characters from the 'e' on mean a sign and two digits, so 1e-100 is left alone, and
        // 1e+21 has no zero to drop.
        if (e != std::string_view::npos && e + 3 < text.size() + 1 && text.size() - e == 4 &&
            text[e + 2] == '0') {
            out.append(text.substr(0, e + 2));
            out.append(text.substr(e + 3));
            return true;
        }
    }
    out.append(text);
    return true;
}

std::string stringValue(std::string_view raw) {
    using detail::escapedUnit;
    using detail::isHighSurrogate;
    using detail::isLowSurrogate;
    std::string out;
    if (raw.size() < 2) return out;
    const std::string_view s = raw.substr(1, raw.size() - 2);
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '\\') {
            char32_t cp = 0;
            const size_t n = unicode::utf8Length(s, i, &cp);
            unicode::appendUtf8(out, n == 0 ? kReplacement : cp);
            i += n == 0 ? 1 : n;
            continue;
        }
        if (i + 1 >= s.size()) break;
        const char e = s[i + 1];
        if (e != 'u') {
            switch (e) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    out += e;
                    break;  // " \ /
            }
            i += 2;
            continue;
        }
        const int32_t unit = escapedUnit(s, i);
        if (unit < 0) break;
        if (isHighSurrogate(unit)) {
            // A high half counts only together with a low half in the very next escape.
            const int32_t low = escapedUnit(s, i + 6);
            if (isLowSurrogate(low)) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                unicode::appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 12;
                continue;
            }
        }
        unicode::appendUtf8(out, isHighSurrogate(unit) || isLowSurrogate(unit)
                                     ? kReplacement
                                     : static_cast<char32_t>(unit));
        i += 6;
    }
    return out;
}

}  // namespace json
