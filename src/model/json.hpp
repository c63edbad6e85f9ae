#pragma once

#include <string>
#include <string_view>

#include "common/runtime/base/json_text.hpp"
#include "common/runtime/base/time_text.hpp"
#include "platform/base/error.hpp"

namespace model {

// Appends the instant as a JSON string in RFC 3339 form with its zone offset. Years outside
// 0 to 9999 have no such form and give an error (nothing is appended then).
base::Error appendJSONTime(std::string& out, const base::Timestamp& t);

}  // namespace model
