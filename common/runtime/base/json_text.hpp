#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// How much a JSON string escapes beyond what JSON itself requires.
enum class JsonEscape {
    // Quotes, backslashes and control characters only: what JSON records carry.
    Record,
    // Also <, > and & and the line and paragraph separators, as a general JSON writer does.
    Html,
};

// Appends `text` as a JSON string, quotes included. Invalid UTF-8 becomes U+FFFD.
void appendJSONString(std::string& out, std::string_view text, JsonEscape escape);
// Shortest round-trip form; false when the number has no JSON form (NaN, infinities).
bool appendJSONFloat(std::string& out, double value);

}  // namespace base
