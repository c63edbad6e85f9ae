#pragma once

#include <string>
#include <string_view>

#include "common/runtime/logger/level.hpp"
#include "platform/base/error.hpp"

namespace logger {

// Where text records go. `order` 1 to 4 is valid; MEMORY shares STDOUT's order on purpose
// and stays distinct from it through `value`.
struct Destination {
    int order = 0;
    std::string_view value;

    friend bool operator==(const Destination&, const Destination&) = default;

    bool valid() const { return order >= 1 && order <= 4; }
    std::string MarshalJSON() const { return std::string(value); }
    // Trimmed, case-insensitive; anything but FILE, STDOUT, STDERR or DISCARD becomes FILE.
    base::Error UnmarshalJSON(std::string_view raw);
};

inline constexpr Destination FILE{1, "\"FILE\""};
inline constexpr Destination STDOUT{2, "\"STDOUT\""};
inline constexpr Destination STDERR{3, "\"STDERR\""};
inline constexpr Destination DISCARD{4, "\"DISCARD\""};
inline constexpr Destination MEMORY{2, "\"MEMORY\""};

// "JSON" (exactly) selects JSON records; any other text selects text records.
using LogFormat = std::string;
inline constexpr std::string_view kFormatJSON = "JSON";
inline constexpr std::string_view kFormatText = "Text";

// The settings a logger is built from. Accessors that fill a default store it back.
struct Config {
    std::string Name;
    std::string FileName;
    int MaxSize = 0;
    int MaxAge = 0;
    int MaxBackups = 0;
    std::string ServiceName;
    std::string ServiceVersion;
    std::string ServiceOwner;
    std::string CommitSHA;
    std::string BuildNumber;
    std::string BuildVersion;
    std::string CurrentEnvironment;
    std::string Filler;
    logger::LogLevel LogLevel;
    logger::Destination Destination;
    logger::LogFormat LogFormat;
    int RelativeCallDepth = 0;

    Config Clone() const { return *this; }

    const std::string& name();
    const std::string& serviceName();
    const std::string& filler();
    int maxSize();
    int maxAge();
    int maxBackups();
    logger::LogLevel logLevel() const;
    // Frames between the record's source lookup and the caller of the logging operation.
    int calldepth() const;
    // The log file path: FileName, or "<program>[-<Name without blanks>].log" beside the
    // program, stored back.
    const std::string& fileName();
    // An invalid destination becomes FILE, stored back.
    logger::Destination destination();
    bool jsonFormat() const { return LogFormat == kFormatJSON; }

    // JSON object with the keys name, filename, maxsize, ... in field order.
    std::string MarshalJSON() const;
    // Reads a JSON object; keys match case-insensitively, later duplicates win. The first
    // member of the wrong type is reported after the rest have been read.
    base::Error UnmarshalJSON(std::string_view raw);
};

}  // namespace logger
