#include "common/runtime/base/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i, unsigned& code) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        n = 2, code = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3, code = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return n;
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
        unsigned code = 0;
        const size_t n = utf8Length(text, i, code);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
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
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain digits in the usual range, exponent form for very large and very small numbers.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    auto result = exponent ? std::to_chars(buffer, buffer + sizeof buffer, value,
                                           std::chars_format::scientific)
                           : std::to_chars(buffer, buffer + sizeof buffer, value,
                                           std::chars_format::fixed);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (exponent) {
        // "1e-07" is written "1e-7": drop a leading zero of a two-digit exponent.
        const size_t e = text.find('e');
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
