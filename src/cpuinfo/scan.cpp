/*
 * Matches an input against a scanf-like format in one pass from left to right, without
 * backtracking. scan walks the format while a Scanner keeps the position in the input: runs of
 * blanks go to matchBlanks, verbs to readText or readInt, other characters to matchChar. The first
 * mismatch ends the scan, and targets filled before it keep their new values.
 */
#include "src/cpuinfo/scan.hpp"

#include <charconv>

#include "common/runtime/base/format.hpp"

namespace cpuinfo::detail {
namespace {

// Leaves out the line end, so a blank in the format cannot carry the match onto another line.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
bool isSpace(char c) {
    return isBlank(c) || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Holds a view, so the input text must outlive the scanner.
class Scanner {
  public:
    explicit Scanner(std::string_view input) : in_(input) {}

    bool atEnd() const { return pos_ >= in_.size(); }
    // Valid only while atEnd() is false; callers test that first.
    char peek() const { return in_[pos_]; }

    // Blanks before a value; a line end is not a blank here.
    base::Error skipBlanks() {
        // Tests isSpace rather than isBlank so that a line end enters the loop and is reported.
        while (!atEnd() && isSpace(peek())) {
            if (peek() == '\n') return base::newError("unexpected newline");
            ++pos_;
        }
        return {};
    }

    base::Error readText(std::string& out) {
        if (auto err = skipBlanks()) return err;
        if (atEnd()) return base::newError("unexpected EOF");
        // The current character is neither a space nor the end here, so the text taken has at
        // least one character.
        const size_t start = pos_;
        while (!atEnd() && !isSpace(peek())) ++pos_;
        out.assign(in_.substr(start, pos_ - start));
        return {};
    }

    // Stops at the first character that is not a digit: "10," gives 10 and leaves the comma
    // unread. The target is written only on success.
    base::Error readInt(int64_t& out) {
        if (auto err = skipBlanks()) return err;
        if (atEnd()) return base::newError("unexpected EOF");
        const size_t start = pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        const size_t digits = pos_;
        while (!atEnd() && isDigit(peek())) ++pos_;
        // Reached by a letter or by a sign with no digit after it.
        if (pos_ == digits) return base::newError("expected integer");
        std::string_view token = in_.substr(start, pos_ - start);
        // std::from_chars accepts a leading minus but not a plus.
        std::string_view number = token[0] == '+' ? token.substr(1) : token;
        int64_t value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The token holds only digits and a sign, so what can still fail is the range, as with
        // 9223372036854775808.
        if (ec != std::errc() || end != number.data() + number.size()) {
            return base::errorf("strconv.ParseInt: parsing %q: value out of range", token);
        }
        out = value;
        return {};
    }

    // One run of blanks in the format: at least one blank in the input, or its end.
    base::Error matchBlanks() {
        if (atEnd()) return {};
        if (peek() == '\n') return base::newError("newline in input does not match format");
        if (!isBlank(peek())) return base::newError("expected space in input to match format");
        while (!atEnd() && isBlank(peek())) ++pos_;
        return {};
    }

    base::Error matchChar(char c) {
        if (atEnd()) return base::newError("unexpected EOF");
        if (peek() != c) return base::newError("input does not match format");
        ++pos_;
        return {};
    }

  private:
    std::string_view in_;
    size_t pos_ = 0;
};

}  // namespace

base::Error scan(std::string_view input, std::string_view format,
                 const std::vector<ScanTarget>& targets) {
    Scanner s(input);
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        const char f = format[i];
        if (isBlank(f)) {
            while (i < format.size() && isBlank(format[i])) ++i;
            if (auto err = s.matchBlanks()) return err;
            continue;
        }
        // A doubled '%' and a '%' that ends the format are not verbs and fall through to the code
        // below.
        if (f == '%' && i + 1 < format.size() && format[i + 1] != '%') {
            const char verb = format[i + 1];
            i += 2;
            // Each verb takes the next target in order; targets left over when the format ends
            // stay untouched without an error.
            if (next >= targets.size()) return base::newError("too few operands for format");
            const ScanTarget& target = targets[next++];
            base::Error err;
            // The verb and the type held by the target must agree, which also means std::get
            // cannot throw.
            if (verb == 's' && std::holds_alternative<std::string*>(target)) {
                err = s.readText(*std::get<std::string*>(target));
            } else if (verb == 'd' && std::holds_alternative<int64_t*>(target)) {
                err = s.readInt(*std::get<int64_t*>(target));
            } else {
                err = base::errorf("bad verb '%%%c' for scan target", verb);
            }
            if (err) return err;
            continue;
        }
        // The increment runs only for a '%' and moves to the second one, which matchChar then
        // compares.
        if (f == '%' && ++i == format.size()) {  // "%%" stands for one '%'
            return base::newError("missing verb: % at end of format string");
        }
        // A line end in the format also lands here, since isBlank excludes it, and needs the same
        // character in the input.
        if (auto err = s.matchChar(format[i])) return err;
        ++i;
    }
    return {};
}

}  // namespace cpuinfo::detail
