/*
 * Appends text to out as a quoted JSON string in one pass from left to right. Characters with an
 * escape of their own and control characters are handled first; the others go through utf8Length,
 * whose result decides between copying, escaping and replacing. What out already holds is kept.
 */
#include "common/app/detail/json_text.hpp"

#include <cstdint>

namespace app::detail {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t utf8Length(std::string_view s, size_t i, uint32_t& rune) {
    const auto b = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    // The smallest code point that needs n bytes. It rejects overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and so counts as invalid.
    uint32_t min;
    if (c < 0x80) {
        rune = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, rune = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, rune = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, rune = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, which reads up to s[i + n - 1].
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
        rune = (rune << 6) | (b(i + k) & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters, even when their bytes are well
    // formed.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return n;
}

void appendEscape(std::string& out, uint32_t code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '<':
            case '>':
            case '&':
                appendEscape(out, static_cast<unsigned char>(c));
                ++i;
                continue;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            appendEscape(out, static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        uint32_t rune = 0;
        const size_t n = utf8Length(text, i, rune);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (rune == 0x2028 || rune == 0x2029) {
            appendEscape(out, rune);
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    out += '"';
}

}  // namespace app::detail
