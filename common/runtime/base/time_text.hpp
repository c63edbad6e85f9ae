#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace base {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

// An instant together with the zone offset it is written in. Covers the years 1 to 9999,
// so the zero time (0001-01-01T00:00:00Z) can be written too.
struct Timestamp {
    int64_t unixSeconds = kZeroUnixSeconds;
    int32_t nanos = 0;
    int32_t offsetSeconds = 0;

    static constexpr int64_t kZeroUnixSeconds = -62135596800;
    bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

Timestamp utcTimestamp(Time t);
// The instant in the process's local zone, with that zone's offset at the instant.
Timestamp localTimestamp(Time t);

// "2006-01-02T15:04:05.999999999Z07:00": the fraction only when not zero, trailing zeros
// dropped; "Z" for a zero offset.
std::string formatRFC3339Nano(const Timestamp& t);
// Appends the same text to out, without the general formatter (for hot paths).
void appendRFC3339Nano(std::string& out, const Timestamp& t);

// Reads "2006-01-02T15:04:05.999999999Z07:00" ("t" and "z" in lower case too, any number of
// fraction digits, those past the ninth dropped); false when the text is not one.
bool parseRFC3339(std::string_view text, Timestamp& out);

// "Mon, 02 Jan 2006 15:04:05 -0700".
std::string formatRFC1123Z(const Timestamp& t);
Result<Timestamp> parseRFC1123Z(std::string_view text);

// "2006-01-02 15:04:05.999999999 -0700 -0700", the readable form of an instant: the fraction
// only when not zero, trailing zeros dropped; the zone is written "UTC" for a zero offset and
// as the numeric offset again for any other.
std::string formatReadable(const Timestamp& t);

// Appends "2006/01/02 15:04:05.000000", the instant in UTC to the microsecond.
void appendSlashedMicros(std::string& out, Time t);

// "2006-01-02T15-04-05.000" of the instant at its offset: to the millisecond, without a
// zone and without colons, so that it can stand in a file name.
std::string formatFileNameTime(const Timestamp& t);
// Reads that form back as milliseconds since 1970-01-01 (the text taken as UTC); false when
// the text is not one.
bool parseFileNameTime(std::string_view text, int64_t& unixMillis);

// Civil date and time of the instant shifted by its offset.
struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second, weekday;  // weekday: 0 = Sunday
};
CivilTime civilTime(const Timestamp& t);
// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t year, int month, int day);

}  // namespace base
