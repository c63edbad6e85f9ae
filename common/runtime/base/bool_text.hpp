#pragma once

#include <string_view>

namespace base {

// Reads a truth value written as 1, t, T, TRUE, true or True, or as 0, f, F, FALSE, false or
// False; any other text is refused (false returned, `out` left as it was).
bool parseBool(std::string_view text, bool& out);

}  // namespace base
