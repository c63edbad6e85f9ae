#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"

namespace cpuinfo::detail {

// A destination of the scanner: %s fills a text, %d an integer.
using ScanTarget = std::variant<std::string*, int64_t*>;

// A small formatted scanner over a text: %s takes a run of non-blanks, %d a decimal integer
// with an optional sign, a blank in the format needs one or more blanks in the input (or its
// end), any other format character must appear as it is. Input after the format's end is
// ignored. Errors: "input does not match format", "expected integer", "unexpected EOF",
// "expected space in input to match format", "unexpected newline".
base::Error scan(std::string_view input, std::string_view format,
                 const std::vector<ScanTarget>& targets);

}  // namespace cpuinfo::detail
