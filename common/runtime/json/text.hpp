// JSON text both ways: strings and numbers written, strings read back.
#pragma once

#include <string>
#include <string_view>

namespace json {

// How much a JSON string escapes beyond what JSON itself requires.
enum class Escape {
    // Quotes, backslashes and control characters only: what JSON records carry.
    Record,
    // Also <, > and & and the line and paragraph separators, as a general JSON writer does.
    Html,
};

// Appends `text` as a JSON string, quotes included. Invalid UTF-8 becomes U+FFFD.
void appendString(std::string& out, std::string_view text, Escape escape);
// Shortest round-trip form; false, and nothing appended, when the number has no JSON form
// (NaN, infinities).
bool appendFloat(std::string& out, double value);

// The text of a raw (checked) JSON string, escapes resolved; bytes that are not UTF-8 and
// unpaired surrogates become U+FFFD.
std::string stringValue(std::string_view raw);

}  // namespace json
