/*
 * Converts between instants and calendar fields, and reads and writes RFC 3339 and RFC 1123 text.
 * A Timestamp holds UTC seconds and nanoseconds plus an offset: the formatters go through
 * civilTime, which adds the offset, and the parsers subtract it once daysFromCivil has turned the
 * date into days since 1970. RFC 3339 input is read at fixed positions, while RFC 1123 input is
 * matched against a table of layout elements, so an error can name the element that failed.
 */
#include "common/runtime/base/time_text.hpp"

#include <ctime>
#include <span>

#include "platform/system/time_zone.hpp"

namespace base {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";

// Inverse of daysFromCivil. Years are counted from 1 March, which puts the leap day last, and
// grouped into eras of 400 years or 146097 days. Day 0 shifts to 719468: era 4, day 135080 of it,
// year 369, day 306 of that year, so mp is 10 and the result is 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they need one added back.
    y = yoe + era * 400 + (m <= 2);
}

// Rounds toward negative infinity where C++ division truncates toward zero: floorDiv(-1, 86400) is
// -1, which puts the second before 1970 on the previous day.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Takes 0 to 99 only; a larger or negative value would yield characters that are not digits.
void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void appendYear(std::string& out, int64_t y) {
    char buf[24];
    int n = 0;
    // Collects digits lowest first, at least four of them, and the loop below writes them in
    // reverse: 33 becomes 0033.
    for (int64_t v = y < 0 ? -y : y; n < 4 || v > 0; v /= 10)
        buf[n++] = static_cast<char>('0' + v % 10);
    if (y < 0) out += '-';
    while (n > 0) out += buf[--n];
}

// Works on the absolute value so that the sign is written once: -5400 gives -01:30, or -0130
// without the colon. Seconds beyond whole minutes are dropped.
void appendOffset(std::string& out, int32_t offset, bool colon) {
    out += offset < 0 ? '-' : '+';
    const int32_t a = offset < 0 ? -offset : offset;
    append2(out, a / 3600);
    if (colon) out += ':';
    append2(out, a / 60 % 60);
}

// rest is the input from the failing element onward, and element is that element's layout text.
Error parseError(std::string_view text, std::string_view rest, std::string_view element) {
    std::string msg = "parsing time \"";
    msg.append(text);
    msg += "\" as \"";
    msg.append(kRFC1123Z);
    msg += "\": cannot parse \"";
    msg.append(rest);
    msg += "\" as \"";
    msg.append(element);
    msg += '"';
    return newError(std::move(msg));
}

// The fields of an RFC 1123 time with a numeric zone, as read.
struct RFC1123ZFields {
    // weekday and month hold indexes into the name tables, so January is 0 here, unlike the
    // 1-based month of CivilTime.
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    int zone = 0;  // hours and minutes as written: 130 for -0130
    bool zoneNegative = false;
};

enum class Part { Literal, Name, Number, Zone };

// One element of the layout. `layout` is its text in kRFC1123Z, which a parse error names: a
// literal must match it, a number has as many digits, and a name is one of `names`.
struct LayoutElement {
    Part part;
    std::string_view layout;
    // Stays null for literals, which store nothing, and for the zone, which fills zone and
    // zoneNegative directly.
    int RFC1123ZFields::*field = nullptr;
    std::span<const char* const> names = {};
};

constexpr LayoutElement kRFC1123ZLayout[] = {
    {Part::Name, "Mon", &RFC1123ZFields::weekday, kWeekdays},
    {Part::Literal, ", "},
    {Part::Number, "02", &RFC1123ZFields::day},
    {Part::Literal, " "},
    {Part::Name, "Jan", &RFC1123ZFields::month, kMonths},
    {Part::Literal, " "},
    {Part::Number, "2006", &RFC1123ZFields::year},
    {Part::Literal, " "},
    {Part::Number, "15", &RFC1123ZFields::hour},
    {Part::Literal, ":"},
    {Part::Number, "04", &RFC1123ZFields::minute},
    {Part::Literal, ":"},
    {Part::Number, "05", &RFC1123ZFields::second},
    {Part::Literal, " "},
    {Part::Zone, "-0700"},
};

// Reads one of the three-letter names at the start of s: its index, or -1.
int readName(std::string_view& s, std::span<const char* const> names) {
    for (size_t i = 0; i < names.size(); ++i) {
        // On input shorter than three characters substr returns what is left, which matches no
        // name. The comparison is case-sensitive.
        if (s.substr(0, 3) == names[i]) {
            s.remove_prefix(3);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Consumes exactly n digits or leaves s alone; on failure value may already hold part of the
// number.
bool readDigits(std::string_view& s, size_t n, int& value) {
    if (s.size() < n) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return true;
}

// Reads the element at the start of s into the fields; on failure s is left where the element
// starts, so that the error shows the text from there.
bool readElement(const LayoutElement& element, std::string_view& s, RFC1123ZFields& fields) {
    // Works on a copy and commits it at the end, so a zone such as "+07x0" is reported from its
    // sign, not from the digits after it.
    std::string_view rest = s;
    switch (element.part) {
        case Part::Literal:
            if (!rest.starts_with(element.layout)) return false;
            rest.remove_prefix(element.layout.size());
            break;
        case Part::Name: {
            const int index = readName(rest, element.names);
            if (index < 0) return false;
            fields.*element.field = index;
            break;
        }
        case Part::Number:
            if (!readDigits(rest, element.layout.size(), fields.*element.field)) return false;
            break;
        case Part::Zone:
            if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return false;
            fields.zoneNegative = rest[0] == '-';
            rest.remove_prefix(1);
            if (!readDigits(rest, 4, fields.zone)) return false;
            break;
    }
    s = rest;
    return true;
}

// Relies on f.month being 0 to 11, as readName guarantees. The table allows 29 days in February
// and the last test removes the 29th in common years: 1900 divides by 100 but not by 400, so 29
// Feb 1900 is refused.
bool dayInMonth(const RFC1123ZFields& f) {
    static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
    return f.day >= 1 && f.day <= kDaysIn[f.month] && !(f.month == 1 && f.day == 29 && !leap);
}

// Upper bounds are enough, since readDigits cannot produce a negative number. The zone is split as
// written: 130 is 1 hour and 30 minutes.
bool timeInRange(const RFC1123ZFields& f) {
    return f.hour <= 23 && f.minute <= 59 && f.second <= 59 && f.zone / 100 <= 24 &&
           f.zone % 100 <= 59;
}

}  // namespace

// Expects m from 1 to 12. For 1970-01-01 the year becomes 1969, giving era 4, yoe 369, doy 306 and
// doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Timestamp utcTimestamp(Time t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    Timestamp ts;
    // Flooring keeps nanos between 0 and 999999999 before 1970 too: -1 ns becomes second -1 with
    // nanos 999999999.
    ts.unixSeconds = floorDiv(ns, 1000000000);
    ts.nanos = static_cast<int32_t>(ns - ts.unixSeconds * 1000000000);
    ts.offsetSeconds = 0;
    return ts;
}

Timestamp localTimestamp(Time t) {
    Timestamp ts = utcTimestamp(t);
    const std::tm local = sys::localTime(static_cast<std::time_t>(ts.unixSeconds));
    // Reads the local wall clock as if it were UTC; its distance from the true UTC seconds is the
    // offset in force at that instant. Local 02:00 at 00:00 UTC gives 7200.
    const int64_t asUtc =
        daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    ts.offsetSeconds = static_cast<int32_t>(asUtc - ts.unixSeconds);
    return ts;
}

CivilTime civilTime(const Timestamp& t) {
    const int64_t local = t.unixSeconds + t.offsetSeconds;
    const int64_t days = floorDiv(local, 86400);
    const int64_t secs = local - days * 86400;
    CivilTime c{};
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    // 11 is 4 for Thursday plus 7, which keeps the sum positive for negative days: day -1 gives 10
    // % 7 = 3, Wednesday.
    c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return c;
}

void appendRFC3339Nano(std::string& out, const Timestamp& t) {
    const CivilTime c = civilTime(t);
    appendYear(out, c.year);
    out += '-';
    append2(out, c.month);
    out += '-';
    append2(out, c.day);
    out += 'T';
    append2(out, c.hour);
    out += ':';
    append2(out, c.minute);
    out += ':';
    append2(out, c.second);
    if (t.nanos != 0) {
        char digits[9];
        int32_t v = t.nanos;
        // Fills all nine places with leading zeros; trailing zeros are then cut, so 120000000
        // prints as .12. The nonzero check above guarantees that the trimming stops.
        for (int i = 8; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
        int len = 9;
        while (digits[len - 1] == '0') --len;
        out += '.';
        out.append(digits, len);
    }
    if (t.offsetSeconds == 0) {
        out += 'Z';
    } else {
        appendOffset(out, t.offsetSeconds, true);
    }
}

std::string formatRFC3339Nano(const Timestamp& t) {
    std::string out;
    out.reserve(40);
    appendRFC3339Nano(out, t);
    return out;
}

// Writes to out only after the whole text has been accepted, so a failed parse leaves it
// unchanged.
bool parseRFC3339(std::string_view s, Timestamp& out) {
    auto digits = [&s](size_t at, size_t n, int& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The length test must precede the direct indexing of s, because only the digits helper checks
    // its own bounds.
    if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, month) ||
        s[7] != '-' || !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' ||
        !digits(17, 2, second)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    size_t i = 19;
    int32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        size_t n = 0;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
            // Digits past the ninth are skipped without rounding, and shorter fractions are scaled
            // up below: .5 becomes 500000000.
            if (n < 9) nanos = nanos * 10 + (s[i] - '0');
        }
        if (n == 0) return false;
        for (; n < 9; ++n) nanos *= 10;
    }
    int32_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else {
        int oh, om;
        // Requiring exactly six remaining characters comes first, so the indexing after it stays
        // in bounds and a missing zone is refused.
        if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(i + 1, 2, oh) ||
            s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59) {
            return false;
        }
        offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        i += 6;
    }
    if (i != s.size()) return false;
    // The fields are local time, so the offset is subtracted: 12:00:00+02:00 is 10:00:00 UTC.
    out.unixSeconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    out.nanos = nanos;
    out.offsetSeconds = offset;
    return true;
}

std::string formatRFC1123Z(const Timestamp& t) {
    const CivilTime c = civilTime(t);
    std::string out = kWeekdays[c.weekday];
    out += ", ";
    append2(out, c.day);
    out += ' ';
    out += kMonths[c.month - 1];
    out += ' ';
    appendYear(out, c.year);
    out += ' ';
    append2(out, c.hour);
    out += ':';
    append2(out, c.minute);
    out += ':';
    append2(out, c.second);
    out += ' ';
    appendOffset(out, t.offsetSeconds, false);
    return out;
}

Result<Timestamp> parseRFC1123Z(std::string_view text) {
    std::string_view s = text;
    RFC1123ZFields f;
    for (const LayoutElement& element : kRFC1123ZLayout) {
        // s still starts at the failing element here, which gives the error its remaining text.
        if (!readElement(element, s, f)) return parseError(text, s, element.layout);
    }
    if (!s.empty()) {
        return newError("parsing time \"" + std::string(text) + "\": extra text: \"" +
                        std::string(s) + "\"");
    }
    // The date is checked before daysFromCivil, which would silently roll 31 April over into 1
    // May.
    if (!dayInMonth(f)) {
        return newError("parsing time \"" + std::string(text) + "\": day out of range");
    }
    if (!timeInRange(f)) {
        return newError("parsing time \"" + std::string(text) + "\": value out of range");
    }
    Timestamp ts;
    // Splits the zone digits into hours and minutes: -0130 is read as 130, giving 3600 + 1800,
    // negated to -5400.
    ts.offsetSeconds = (f.zone / 100 * 3600 + f.zone % 100 * 60) * (f.zoneNegative ? -1 : 1);
    // The month index starts at 0 while daysFromCivil counts from 1.
    ts.unixSeconds = daysFromCivil(f.year, f.month + 1, f.day) * 86400 + f.hour * 3600 +
                     f.minute * 60 + f.second - ts.offsetSeconds;
    ts.nanos = 0;
    return ts;
}

}  // namespace base
