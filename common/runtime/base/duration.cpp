/*
 * Parsing adds up number-unit pairs as an unsigned magnitude and applies the sign at the end;
 * formatting takes the magnitude first and writes digits backwards from the end of a buffer.
 * Working unsigned lets both directions handle the most negative count, whose magnitude does not
 * fit in int64_t. The parsing helpers remove what they read from the front of a shared view, so
 * their order follows the grammar.
 */
#include "common/runtime/base/duration.hpp"

#include <cstring>

namespace base {
namespace {

// The magnitude of the smallest int64_t, one more than the largest positive count.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

// The parsed text in double quotes; bytes outside printable ASCII are written as \xNN so that
// an error text never carries control characters.
std::string quoteParsed(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        // Multi-byte characters are escaped byte by byte, so U+00B5 shows up as \xc2\xb5.
        if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Error invalid(std::string_view orig) {
    return newError("time: invalid duration " + quoteParsed(orig));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Consumes leading digits; false on overflow beyond 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
    x = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Tested before multiplying so that x * 10 stays within uint64_t. The check after it
        // catches the last digit: 922337203685477580 followed by 9 is one past 2^63.
        if (x > kMaxMagnitude / 10) return false;
        x = x * 10 + static_cast<uint64_t>(s[i] - '0');
        if (x > kMaxMagnitude) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Consumes the digits of a fraction; digits beyond what fits are read and ignored.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
    x = 0;
    scale = 1;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Once a digit does not fit, the later ones are skipped too, as they would land in the
        // wrong decimal place. x and scale stay in step: ".25" gives 25 and 100.
        if (overflow) continue;
        if (x > (kMaxMagnitude - 1) / 10) {
            overflow = true;
            continue;
        }
        const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kMaxMagnitude) {
            overflow = true;
            continue;
        }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

// Returns 0 for an unknown unit. Microseconds are accepted with a plain 'u' and with both Unicode
// forms, U+00B5 and U+03BC.
uint64_t unitValue(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
    if (u == "ms") return 1000000;
    if (u == "s") return 1000000000;
    if (u == "m") return 60ull * 1000000000;
    if (u == "h") return 3600ull * 1000000000;
    return 0;
}

// Writes v / 10^prec with its fraction, dropping trailing zeros, into the tail of buf.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
    // Digits come out lowest first and are held back until one is nonzero. 1500000 with prec 6
    // writes ".5" and leaves 1 in v for fmtInt; 2000000 writes nothing, not even the point.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        const auto digit = static_cast<char>(v % 10);
        print = print || digit != 0;
        if (print) buf[--w] = static_cast<char>('0' + digit);
        v /= 10;
    }
    if (print) buf[--w] = '.';
    return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
    // The loop below would write nothing for zero, which needs a digit in texts like "1h0m5s".
    if (v == 0) {
        buf[--w] = '0';
        return w;
    }
    while (v > 0) {
        buf[--w] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return w;
}

}  // namespace

Result<Duration> parseDuration(std::string_view text) {
    const std::string_view orig = text;
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The one number allowed without a unit, with or without a sign.
    if (s == "0") return Duration(0);
    if (s.empty()) return invalid(orig);
    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return invalid(orig);
        uint64_t whole = 0, frac = 0;
        double scale = 1;
        size_t before = s.size();
        if (!leadingInt(s, whole)) return invalid(orig);
        const bool pre = before != s.size();
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            before = s.size();
            leadingFraction(s, frac, scale);
            post = before != s.size();
        }
        // "1.s" and ".5s" pass; a '.' with no digit on either side does not.
        if (!pre && !post) return invalid(orig);
        // The unit runs up to the next digit or '.', so a space or a sign in between becomes part
        // of it and makes it unknown.
        size_t i = 0;
        while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
        if (i == 0) return newError("time: missing unit in duration " + quoteParsed(orig));
        const std::string_view unitText = s.substr(0, i);
        s.remove_prefix(i);
        const uint64_t unit = unitValue(unitText);
        if (unit == 0) {
            return newError("time: unknown unit " + quoteParsed(unitText) + " in duration " +
                            quoteParsed(orig));
        }
        // Comparing with a quotient avoids the overflow that multiplying first could cause.
        if (whole > kMaxMagnitude / unit) return invalid(orig);
        whole *= unit;
        if (frac > 0) {
            // "1.5h" has frac 5 and scale 10, which adds 5 * 360000000000 to the 3600000000000 of
            // the whole hour.
            whole += static_cast<uint64_t>(static_cast<double>(frac) *
                                           (static_cast<double>(unit) / scale));
            if (whole > kMaxMagnitude) return invalid(orig);
        }
        // Checked before adding: two terms of 2^63 each would wrap the sum round to zero.
        if (whole > kMaxMagnitude - total) return invalid(orig);
        total += whole;
    }
    // The negative side accepts a total of 2^63, which becomes the smallest int64_t; the positive
    // side ends one lower.
    if (negative) return Duration(static_cast<int64_t>(0 - total));
    if (total > kMaxMagnitude - 1) return invalid(orig);
    return Duration(static_cast<int64_t>(total));
}

std::string Duration::String() const {
    // Enough for the longest text, "-2562047h47m16.854775808s", which has 25 bytes.
    char buf[32];
    size_t w = sizeof buf;
    uint64_t u = static_cast<uint64_t>(ns_);
    const bool negative = ns_ < 0;
    if (negative) u = 0 - u;
    if (u < static_cast<uint64_t>(Second)) {
        int prec = 0;
        buf[--w] = 's';
        // Makes room for the prefix letter before the 's'; the number is then written in front of
        // it.
        --w;
        if (u == 0) {
            return "0s";
        } else if (u < static_cast<uint64_t>(Microsecond)) {
            prec = 0;
            buf[w] = 'n';
        } else if (u < static_cast<uint64_t>(Millisecond)) {
            prec = 3;
            // U+00B5 MICRO SIGN, two bytes in UTF-8.
            --w;
            std::memcpy(&buf[w], "\xC2\xB5", 2);
        } else {
            prec = 6;
            buf[w] = 'm';
        }
        w = fmtFrac(buf, w, u, prec);
        w = fmtInt(buf, w, u);
    } else {
        buf[--w] = 's';
        // Leaves whole seconds in u, from which minutes and hours are split off. 3600 seconds give
        // "0s", then "0m" and "1h" in front of it.
        w = fmtFrac(buf, w, u, 9);
        w = fmtInt(buf, w, u % 60);
        u /= 60;
        if (u > 0) {
            buf[--w] = 'm';
            w = fmtInt(buf, w, u % 60);
            u /= 60;
            if (u > 0) {
                buf[--w] = 'h';
                w = fmtInt(buf, w, u);
            }
        }
    }
    if (negative) buf[--w] = '-';
    return std::string(buf + w, sizeof buf - w);
}

}  // namespace base
