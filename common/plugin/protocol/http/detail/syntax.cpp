/*
 * Classifies and converts the bytes of HTTP messages and URIs without keeping any state between
 * calls. Byte classes and case changes come from tables computed at compile time, indexed by
 * unsigned byte values so that bytes above 127 stay in range. The checks report a bool and leave
 * the reaction to the caller, while the text helpers return either a view into their input or a
 * new string.
 */
#include "common/plugin/protocol/http/detail/syntax.hpp"

#include <algorithm>
#include <array>

#include "common/runtime/base/format.hpp"

namespace protocol::http::detail {

namespace {

// tchar of RFC 9110: digits, letters and "!#$%&'*+-.^_`|~". Looked up once per byte of every
// method and header name, so a table rather than a chain of tests.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    // Each step sets the lower-case letter and its upper-case partner.
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) table[c] = true;
    return table;
}();

// Visible characters, obs-text, blank and tab.
constexpr std::array<bool, 256> kFieldValueChars = [] {
    std::array<bool, 256> table{};
    // Starting at 0x21 leaves the control characters false, CR and LF among them; 0x7f is excluded
    // as well.
    for (int c = 0x21; c < 256; ++c) table[c] = c != 0x7f;
    table['\t'] = table[' '] = true;
    return table;
}();

// Starts as the identity, so bytes other than ASCII letters map to themselves whatever the locale.
constexpr std::array<unsigned char, 256> caseTable(bool upper) {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c) {
        if (upper) {
            table[c] = static_cast<unsigned char>(c - 'a' + 'A');
        } else {
            table[c - 'a' + 'A'] = static_cast<unsigned char>(c);
        }
    }
    return table;
}
constexpr std::array<unsigned char, 256> kUpper = caseTable(true);
constexpr std::array<unsigned char, 256> kLower = caseTable(false);

}  // namespace

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (!kTokenChars[c]) return false;
    }
    return true;
}

// Checks and converts in one pass: "x-request-ID" becomes "X-Request-Id". A failure can leave the
// first part of the name already written.
bool canonicalTokenInto(std::string_view name, std::string& out) {
    if (name.empty()) return false;
    out.resize(name.size());
    char* to = out.data();
    bool upper = true;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!kTokenChars[c]) return false;
        to[i] = static_cast<char>(upper ? kUpper[c] : kLower[c]);
        upper = c == '-';
    }
    return true;
}

// Unlike a token, an empty value is accepted.
bool isFieldValue(std::string_view s) {
    for (unsigned char c : s) {
        if (!kFieldValueChars[c]) return false;
    }
    return true;
}

bool isHex(unsigned char c) {
    return hexValue(c) >= 0;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isURIChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower case, so one range test covers both. Bytes from
    // 0x80 up keep their high bit and fall outside it.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        // unreserved, sub-delims, ":", "@", "/", "?"
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
        case '?':
            return true;
        default:
            return false;
    }
}

std::string_view trimOWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A "+" is copied as it is, not turned into a blank. On failure `out` holds what was decoded
// before the bad escape.
bool percentDecode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        // Without a further "%" find gives npos, which min turns into the end of the input.
        const size_t escape = std::min(in.find('%', i), in.size());
        out.append(in.data() + i, escape - i);
        if (escape == in.size()) break;
        // Both digits must be present: "%4" has size 2 and is refused, while "%41" passes and
        // gives 4 * 16 + 1 = 65, the letter A.
        if (escape + 2 >= in.size()) return false;
        int hi = hexValue(static_cast<unsigned char>(in[escape + 1]));
        int lo = hexValue(static_cast<unsigned char>(in[escape + 2]));
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i = escape + 3;
    }
    return true;
}

std::string cleanHeaderValue(std::string_view value) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
    while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
    std::string out(value);
    // A line break left inside would end the header line early. Each character is replaced singly,
    // so "a\r\nb" gets two blanks.
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

std::string quotePeer(std::string_view bytes) {
    constexpr size_t kMax = 128;
    // The limit counts raw bytes before quoting, so escapes can make the result longer than 128
    // characters.
    if (bytes.size() <= kMax) return base::quote(bytes);
    return base::quote(bytes.substr(0, kMax)) + "...";
}

}  // namespace protocol::http::detail
