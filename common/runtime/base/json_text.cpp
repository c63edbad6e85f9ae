/*
 * Turns text and doubles into JSON tokens appended to a caller's string. Text is scanned once:
 * ASCII bytes are copied or escaped one at a time, longer UTF-8 sequences are measured and copied
 * whole. Numbers are first built in a stack buffer, and a value without a JSON form is refused
 * before anything is appended.
 */
#include "common/runtime/base/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/unicode/utf8.hpp"

namespace base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xf];
    out += kHex[(code >> 8) & 0xf];
    out += kHex[(code >> 4) & 0xf];
    out += kHex[code & 0xf];
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text, JsonEscape escape) {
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
                    if (escape == JsonEscape::Html) {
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
        // Zero length means no valid sequence starts here. Only one byte is skipped, so a valid
        // character right after it is still read.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // Both separators are legal in JSON strings but ended a line in older JavaScript, hence
        // the escape for Html only.
        if (escape == JsonEscape::Html && (code == 0x2028 || code == 0x2029)) {
            appendUnicodeEscape(out, code);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    out += '"';
}

bool appendJSONFloat(std::string& out, double value) {
    if (std::isnan(value) || std::isinf(value)) return false;
    // Fixed form is limited to zero and magnitudes from 1e-6 to below 1e21, so the shortest digits
    // fit easily.
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain digits in the usual range, exponent form for very large and very small numbers.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    auto result =
        exponent
            ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
            : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (exponent) {
        // "1e-07" is written "1e-7": drop a leading zero of a two-digit exponent.
        const size_t e = text.find('e');
        // Four characters from 'e' on are the letter, a sign and two digits. 1e+21 fails the zero
        // test and 1e-100 the length test, so both stay whole.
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

}  // namespace base
