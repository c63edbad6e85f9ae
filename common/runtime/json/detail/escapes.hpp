// The \uXXXX escapes that both the string reader and the document check resolve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace json::detail {

// The UTF-16 code unit of the "\uXXXX" at `i`, or -1 when there is none.
int32_t escapedUnit(std::string_view s, size_t i);

inline bool isHighSurrogate(int32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool isLowSurrogate(int32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace json::detail
