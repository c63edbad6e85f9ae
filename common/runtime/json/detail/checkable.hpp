// What the strict reader underneath does not accept but a document may hold: strings whose
// bytes are not valid UTF-8 and numbers beyond the range of a double.
#pragma once

#include <string>
#include <string_view>

namespace json::detail {

// A copy of `text` of the same length that the strict reader checks in its place: every
// valid number becomes "0" and blanks, bytes of a string that are not UTF-8 become '?', and
// an escaped surrogate without its partner becomes \ufffd. What was malformed stays so.
std::string checkable(std::string_view text);

}  // namespace json::detail
