// The text rules of the JSON decoder that the strict reader underneath does not have: what a
// string holds when its bytes are not valid UTF-8, numbers beyond the range of a double, and
// keys compared by Unicode simple case folding.
#pragma once

#include <string>
#include <string_view>

namespace util::json::detail {

// A copy of `text` of the same length that the strict reader checks in its place: every
// valid number becomes "0" and blanks, bytes of a string that are not UTF-8 become '?', and
// an escaped surrogate without its partner becomes \ufffd. What was malformed stays so.
std::string checkable(std::string_view text);

// The text of a raw (checked) JSON string, escapes resolved; invalid UTF-8 and unpaired
// surrogates become U+FFFD.
std::string stringValue(std::string_view raw);

// Equal under Unicode simple case folding; one side is a field's key, which is ASCII.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace util::json::detail
