// The instant's forms for people and file names (the interchange forms are in time_text.cpp).
#include <chrono>
#include <cstdio>

#include "common/runtime/base/time_text.hpp"

namespace base {
namespace {

// Zero-padded to `width` digits; `value` is not negative.
void appendDigits(std::string& out, int64_t value, int width) {
    // An int64_t has at most 19 decimal digits, so 20 places are enough. The digits are collected
    // lowest first and written out in reverse.
    char digits[20];
    int n = 0;
    // The body runs once even for 0, which therefore gives one digit before padding: 0 at width 2
    // becomes "00". A value wider than `width` is written in full, not cut.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

}  // namespace

std::string formatReadable(const Timestamp& t) {
    const CivilTime c = civilTime(t);
    char buffer[96];
    int n =
        std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    std::string out(buffer, static_cast<size_t>(n));
    if (t.nanos != 0) {
        std::snprintf(buffer, sizeof buffer, ".%09d", t.nanos);
        // Nine digits keep the leading zeros, so 120000000 gives ".120000000" and then ".12". The
        // trimming stops before the point because nanos is not zero here.
        std::string fraction(buffer);
        while (fraction.back() == '0') fraction.pop_back();
        out += fraction;
    }
    const int offset = t.offsetSeconds;
    // The sign is taken off first, since dividing a negative offset would put a minus into both
    // fields. For -19800 this gives 330 minutes, written " -0530"; odd seconds of an offset are
    // dropped.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buffer, sizeof buffer, " %c%02d%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    out += buffer;
    // The buffer still holds the offset with its leading space, so appending it again gives the
    // second copy.
    out += offset == 0 ? " UTC" : buffer;
    return out;
}

void appendSlashedMicros(std::string& out, Time t) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so t - day is never negative, as
    // appendDigits requires. A plain cast would round such times up to the following midnight.
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    const auto micros = duration_cast<microseconds>(t - day).count();
    const int64_t secondsOfDay = micros / 1'000'000;
    appendDigits(out, static_cast<int>(ymd.year()), 4);
    out += '/';
    appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out += '/';
    appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out += ' ';
    appendDigits(out, secondsOfDay / 3600, 2);
    out += ':';
    appendDigits(out, secondsOfDay / 60 % 60, 2);
    out += ':';
    appendDigits(out, secondsOfDay % 60, 2);
    out += '.';
    appendDigits(out, micros % 1'000'000, 6);
}

std::string formatFileNameTime(const Timestamp& t) {
    const CivilTime c = civilTime(t);
    char buffer[40];
    // Milliseconds are cut, not rounded: 999999999 nanoseconds give ".999" and never carry into
    // the next second.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d-%02d-%02d.%03d",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                  t.nanos / 1'000'000);
    return buffer;
}

bool parseFileNameTime(std::string_view s, int64_t& unixMillis) {
    // The length is tested first, which keeps every index used here and in `num` within the text.
    if (s.size() != 23 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != '-' ||
        s[16] != '-' || s[19] != '.') {
        return false;
    }
    // Takes digits only, so signs and blanks are refused; with at most four digits the int cannot
    // overflow.
    auto num = [&s](size_t at, size_t len, int& out) {
        out = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se, ms;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, se) || !num(20, 3, ms)) {
        return false;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo),
                                          std::chrono::day(d)};
    // Refuses days the calendar lacks, such as 2023-02-29.
    if (!ymd.ok()) return false;
    const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // Days are widened before multiplying, as milliseconds since 1970 outgrow 32 bits.
    // 1970-01-02T01-02-03.004 gives (24 + 1) * 60 + 2 = 1502 minutes, then 90120000 + 3000 + 4 =
    // 90123004.
    unixMillis = ((static_cast<int64_t>(days) * 24 + h) * 60 + mi) * 60 * 1000 +
                 static_cast<int64_t>(se) * 1000 + ms;
    return true;
}

}  // namespace base
