/*
 * Prepares JSON text for a strict parser and reads strings and keys by looser rules. checkable
 * rewrites numbers and string contents in a copy without moving a byte, so an offset in the copy
 * marks the same place in the source. stringValue turns one quoted token into UTF-8 text, and
 * equalFold compares two keys character by character. The first two share the escape and surrogate
 * helpers, and nothing is kept between calls.
 */
#include "common/runtime/util/json_decode_text.hpp"

#include <cstdint>

#include "platform/unicode/utf8.hpp"

namespace util::json::detail {
namespace {

using unicode::appendUtf8;
using unicode::utf8Length;

constexpr char32_t kReplacement = 0xFFFD;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of "\uXXXX" at `i`, or -1.
int32_t escapedUnit(std::string_view s, size_t i) {
    // The length test comes first, so callers may pass an index past the end, as they do when
    // looking for the second half of a pair.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int32_t unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(s[k]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// Both surrogate tests are false for -1, so a result of escapedUnit can go straight in.
bool isHigh(int32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(int32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// End of the JSON number at `i` when the bytes there are one, else `i`.
size_t numberEnd(std::string_view s, size_t i) {
    size_t k = i;
    if (k < s.size() && s[k] == '-') ++k;
    if (k >= s.size() || !isDigit(s[k])) return i;
    // A leading zero must stand alone: for "01", k stops at the 1 and the last check rejects the
    // number.
    if (s[k] == '0') {
        ++k;
    } else {
        while (k < s.size() && isDigit(s[k])) ++k;
    }
    if (k < s.size() && s[k] == '.') {
        if (++k >= s.size() || !isDigit(s[k])) return i;
        while (k < s.size() && isDigit(s[k])) ++k;
    }
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k >= s.size() || !isDigit(s[k])) return i;
        while (k < s.size() && isDigit(s[k])) ++k;
    }
    // A number runs into whatever follows only when that is no part of one.
    if (k < s.size() && (isDigit(s[k]) || s[k] == '.' || s[k] == 'e' || s[k] == 'E' ||
                         s[k] == '+' || s[k] == '-')) {
        return i;
    }
    return k;
}

// Makes the string starting at the quote at `i` checkable; returns the index after it.
size_t checkableString(std::string& out, size_t i) {
    for (++i; i < out.size();) {
        const char c = out[i];
        if (c == '"') return i + 1;
        if (c == '\\') {
            const int32_t unit = escapedUnit(out, i);
            if (unit < 0) {
                // Steps over the backslash and the character after it, so that \" does not end the
                // string; the escape itself is left as it is.
                i += 2;
                continue;
            }
            if (isHigh(unit) && isLow(escapedUnit(out, i + 6))) {
                i += 12;
                continue;
            }
            if (isHigh(unit) || isLow(unit)) out.replace(i + 2, 4, "fffd");
            i += 6;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8Length(out, i);
        if (n == 0) {
            // One byte for one: U+FFFD itself takes three bytes in UTF-8 and would shift all that
            // follows.
            out[i] = '?';
            ++i;
        } else {
            i += n;
        }
    }
    // No closing quote: i is at the end, or one past it after a final backslash, and the loop in
    // checkable stops either way.
    return i;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string checkable(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        const char c = out[i];
        if (c == '"') {
            i = checkableString(out, i);
        } else if (c == '-' || isDigit(c)) {
            const size_t end = numberEnd(out, i);
            if (end == i) {
                ++i;
                continue;
            }
            // The value is dropped, not converted, so its size does not matter: 1e999 becomes a 0
            // and four blanks, which JSON allows after a number.
            out[i] = '0';
            for (size_t k = i + 1; k < end; ++k) out[k] = ' ';
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

std::string stringValue(std::string_view raw) {
    std::string out;
    if (raw.size() < 2) return out;
    // Drops the first and last byte as the quotes without looking at them, so the token must come
    // with both.
    const std::string_view s = raw.substr(1, raw.size() - 2);
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '\\') {
            char32_t cp = 0;
            const size_t n = utf8Length(s, i, &cp);
            appendUtf8(out, n == 0 ? kReplacement : cp);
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
        if (isHigh(unit)) {
            const int32_t low = escapedUnit(s, i + 6);
            if (isLow(low)) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 12;
                continue;
            }
        }
        appendUtf8(out, isHigh(unit) || isLow(unit) ? kReplacement : static_cast<char32_t>(unit));
        i += 6;
    }
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    // Two indices, since characters that fold together can differ in length: k takes one byte, the
    // Kelvin sign three.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ra = 0, rb = 0;
        size_t na = utf8Length(a, i, &ra), nb = utf8Length(b, j, &rb);
        if (na == 0) ra = kReplacement, na = 1;
        if (nb == 0) rb = kReplacement, nb = 1;
        i += na;
        j += nb;
        if (ra == rb) continue;
        // Puts the smaller in ra: rb below 0x80 then means both are ASCII, and the special pairs
        // need testing in one order only.
        if (ra > rb) std::swap(ra, rb);
        // Only two non-ASCII letters fold onto ASCII ones: long s and the Kelvin sign.
        if (rb < 0x80) {
            if (lowerAscii(static_cast<char>(ra)) != lowerAscii(static_cast<char>(rb))) {
                return false;
            }
            if (lowerAscii(static_cast<char>(ra)) < 'a' ||
                lowerAscii(static_cast<char>(ra)) > 'z') {
                return false;
            }
            continue;
        }
        if (ra < 0x80 && ((rb == 0x017F && (ra == 's' || ra == 'S')) ||
                          (rb == 0x212A && (ra == 'k' || ra == 'K')))) {
            continue;
        }
        return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace util::json::detail
