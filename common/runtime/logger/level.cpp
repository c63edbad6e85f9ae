/*
 * Turns a raw JSON value into a level: the text is trimmed and upper-cased, then matched against
 * the quoted JSON form of the seven levels, and UnmarshalJSON puts INFO where nothing matched.
 */
#include "common/runtime/logger/level.hpp"

#include <cctype>
#include <string>

namespace logger {

namespace detail {

std::string trimUpper(std::string_view raw) {
    size_t begin = 0;
    size_t end = raw.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(raw[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(raw[end - 1]))) --end;
    std::string out(raw.substr(begin, end - begin));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace detail

std::optional<LogLevel> levelNamed(std::string_view raw) {
    const std::string text = detail::trimUpper(raw);
    // The quotes take part in the match: "warn" in quotes gives WARN, a bare warn gives nothing.
    for (const LogLevel& level : {OFF, FATAL, ERROR, WARN, INFO, DEBUG, TRACE}) {
        if (text == level.value) return level;
    }
    return std::nullopt;
}

base::Error LogLevel::UnmarshalJSON(std::string_view raw) {
    *this = levelNamed(raw).value_or(INFO);
    return {};
}

}  // namespace logger
