// UTF-8 sequences: how long the one at a position is, and how a code point is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when the bytes there
// begin none: overlong forms, surrogates and values past U+10FFFF are not well formed. The
// code point goes to `cp` when it is given.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// Appends the UTF-8 form of a code point that is a character (no surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace unicode
