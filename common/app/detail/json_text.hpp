#pragma once

#include <string>
#include <string_view>

namespace app::detail {

// Appends `text` as a JSON string: quotes and backslashes escaped, \n \r \t by name, other
// control characters and <, >, & as \u00XX (safe inside HTML), U+2028 and U+2029 escaped,
// and every byte that is not valid UTF-8 replaced by \ufffd.
void appendJSONString(std::string& out, std::string_view text);

}  // namespace app::detail
