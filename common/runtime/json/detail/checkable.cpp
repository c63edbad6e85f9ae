/*
 * Rewrites a copy of a JSON text in place so that a strict parser judges its syntax without
 * stumbling over large numbers, bad UTF-8 or lone surrogates. One pass walks the text, handing
 * each quote to the string routine and each possible number start to the number scanner, which
 * return where to go on. Each replacement is as long as what it replaces, so offsets in the copy
 * match the original. Malformed parts are passed over rather than repaired, which leaves the
 * refusal to the parser.
 */
#include "common/runtime/json/detail/checkable.hpp"

#include <cstdint>

#include "common/runtime/json/detail/escapes.hpp"
#include "platform/unicode/utf8.hpp"

namespace json::detail {
namespace {

using unicode::utf8Length;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// End of the JSON number at `i` when the bytes there are one, else `i`.
size_t numberEnd(std::string_view s, size_t i) {
    size_t k = i;
    if (k < s.size() && s[k] == '-') ++k;
    if (k >= s.size() || !isDigit(s[k])) return i;
    // A leading zero must stand alone. In "012" the scan stops after the 0, and the test at the
    // end sees the 1 and refuses the whole run.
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
                // The escaped character is skipped too, so that \" does not end the string.
                // Unknown or incomplete escapes stay as they are for the parser to refuse.
                i += 2;
                continue;
            }
            if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(out, i + 6))) {
                // A complete pair is two escapes of six characters, and both are kept.
                i += 12;
                continue;
            }
            if (isHighSurrogate(unit) || isLowSurrogate(unit)) out.replace(i + 2, 4, "fffd");
            i += 6;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8Length(out, i);
        if (n == 0) {
            // Only this one byte is replaced; the next is tested afresh, so a valid character
            // right after a bad byte survives.
            out[i] = '?';
            ++i;
        } else {
            i += n;
        }
    }
    return i;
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
                // Stepping on by one keeps the text malformed: "012" ends as "00 ", which is still
                // no JSON number.
                ++i;
                continue;
            }
            // "-1.5e999" becomes "0" and seven blanks, which are plain white space to the parser.
            out[i] = '0';
            for (size_t k = i + 1; k < end; ++k) out[k] = ' ';
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace json::detail
