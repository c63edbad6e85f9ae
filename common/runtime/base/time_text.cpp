#include "common/runtime/base/time_text.hpp"

#include <ctime>

#include "platform/system/time_zone.hpp"

namespace base {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void appendYear(std::string& out, int64_t y) {
    char buf[24];
    int n = 0;
    for (int64_t v = y < 0 ? -y : y; n < 4 || v > 0; v /= 10)
        buf[n++] = static_cast<char>('0' + v % 10);
    if (y < 0) out += '-';
    while (n > 0) out += buf[--n];
}

void appendOffset(std::string& out, int32_t offset, bool colon) {
    out += offset < 0 ? '-' : '+';
    const int32_t a = offset < 0 ? -offset : offset;
    append2(out, a / 3600);
    if (colon) out += ':';
    append2(out, a / 60 % 60);
}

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

}  // namespace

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
    ts.unixSeconds = floorDiv(ns, 1000000000);
    ts.nanos = static_cast<int32_t>(ns - ts.unixSeconds * 1000000000);
    ts.offsetSeconds = 0;
    return ts;
}

Timestamp localTimestamp(Time t) {
    Timestamp ts = utcTimestamp(t);
    const std::tm local = sys::localTime(static_cast<std::time_t>(ts.unixSeconds));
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
        if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(i + 1, 2, oh) ||
            s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59) {
            return false;
        }
        offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        i += 6;
    }
    if (i != s.size()) return false;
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
    auto word = [&](const char* const* names, int count, std::string_view element, int& index) {
        for (int i = 0; i < count; ++i) {
            if (s.substr(0, 3) == names[i]) {
                index = i;
                s.remove_prefix(3);
                return true;
            }
        }
        return false;
    };
    auto literal = [&](std::string_view lit) {
        if (s.substr(0, lit.size()) != lit) return false;
        s.remove_prefix(lit.size());
        return true;
    };
    auto digits = [&](int n, int& value) {
        if (s.size() < static_cast<size_t>(n)) return false;
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            value = value * 10 + (s[i] - '0');
        }
        s.remove_prefix(n);
        return true;
    };
    int weekday, day, month, year, hour, minute, second, zone;
    if (!word(kWeekdays, 7, "Mon", weekday)) return parseError(text, s, "Mon");
    if (!literal(", ")) return parseError(text, s, ", ");
    if (!digits(2, day)) return parseError(text, s, "02");
    if (!literal(" ")) return parseError(text, s, " ");
    if (!word(kMonths, 12, "Jan", month)) return parseError(text, s, "Jan");
    if (!literal(" ")) return parseError(text, s, " ");
    if (!digits(4, year)) return parseError(text, s, "2006");
    if (!literal(" ")) return parseError(text, s, " ");
    if (!digits(2, hour)) return parseError(text, s, "15");
    if (!literal(":")) return parseError(text, s, ":");
    if (!digits(2, minute)) return parseError(text, s, "04");
    if (!literal(":")) return parseError(text, s, ":");
    if (!digits(2, second)) return parseError(text, s, "05");
    if (!literal(" ")) return parseError(text, s, " ");
    const std::string_view zoneText = s;
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return parseError(text, zoneText, "-0700");
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    if (!digits(4, zone)) return parseError(text, zoneText, "-0700");
    if (!s.empty()) {
        return newError("parsing time \"" + std::string(text) + "\": extra text: \"" +
                        std::string(s) + "\"");
    }
    static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > kDaysIn[month] || (month == 1 && day == 29 && !leap)) {
        return newError("parsing time \"" + std::string(text) + "\": day out of range");
    }
    if (hour > 23 || minute > 59 || second > 59 || zone / 100 > 24 || zone % 100 > 59) {
        return newError("parsing time \"" + std::string(text) + "\": value out of range");
    }
    Timestamp ts;
    ts.offsetSeconds = (zone / 100 * 3600 + zone % 100 * 60) * (negative ? -1 : 1);
    ts.unixSeconds = daysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 +
                     second - ts.offsetSeconds;
    ts.nanos = 0;
    return ts;
}

}  // namespace base
