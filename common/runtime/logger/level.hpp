#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace logger {

// A severity. Smaller `order` is more severe; `name` is the six-column text-record word and
// `value` the JSON form (quotes included). Levels are compared on all three fields.
struct LogLevel {
    int order = 0;
    std::string_view name;
    std::string_view value;

    friend bool operator==(const LogLevel&, const LogLevel&) = default;

    // The JSON form: `value` unchanged.
    std::string MarshalJSON() const { return std::string(value); }
    // Reads a raw JSON value (quotes included for a string), case-insensitive and trimmed.
    // Anything that is not one of the seven levels becomes INFO. Never fails.
    base::Error UnmarshalJSON(std::string_view raw);
};

// The level a raw JSON value names, the way UnmarshalJSON reads it; nothing for a value that
// UnmarshalJSON replaces by INFO.
std::optional<LogLevel> levelNamed(std::string_view raw);

inline constexpr LogLevel OFF{0, "OFF   ", "\"OFF\""};
inline constexpr LogLevel FATAL{10, "FATAL ", "\"FATAL\""};
inline constexpr LogLevel ERROR{20, "ERROR ", "\"ERROR\""};
inline constexpr LogLevel WARN{30, "WARN  ", "\"WARN\""};
inline constexpr LogLevel INFO{40, "INFO  ", "\"INFO\""};
inline constexpr LogLevel DEBUG{50, "DEBUG ", "\"DEBUG\""};
inline constexpr LogLevel TRACE{60, "TRACE ", "\"TRACE\""};

}  // namespace logger
