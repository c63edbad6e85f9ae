#pragma once

#include <string>
#include <string_view>

#include "common/runtime/base/error.hpp"
#include "common/runtime/base/time_text.hpp"

namespace model {

// Appends `text` as a JSON string, quotes included. Quotes, backslashes and control bytes are
// escaped; <, > and & become \u003c, \u003e and \u0026 and U+2028/U+2029 are escaped, so the
// text is safe inside HTML and JavaScript; every byte that is not part of valid UTF-8 becomes
// \ufffd.
void appendJSONString(std::string& out, std::string_view text);

// Appends the instant as a JSON string in RFC 3339 form with its zone offset. Years outside
// 0 to 9999 have no such form and give an error (nothing is appended then).
base::Error appendJSONTime(std::string& out, const base::Timestamp& t);

}  // namespace model
