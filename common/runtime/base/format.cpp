/*
 * Renders printf-like format strings with typed arguments, and quotes text with escapes. render
 * copies plain text, reads the directive after a '%', takes the next argument and passes both to
 * formatOne, which picks the function for the argument's kind; that one builds a body and pad fits
 * it to the width. Mistakes in a format do not stop the work but show up in the output as markers
 * starting with "%!". errorfArgs takes the same path and also picks up the first error given to
 * %w, so that its result wraps it.
 */
#include "common/runtime/base/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/unicode/utf8.hpp"

namespace base {

// An error argument answers with the type name of the error it holds; kinds without a case of
// their own use the name stored in the argument.
const char* Arg::typeName() const {
    switch (kind_) {
        case Kind::Nil:
            return "<nil>";
        case Kind::Bool:
            return "bool";
        case Kind::Err:
            return err_->get()->typeName();
        default:
            return type_;
    }
}

namespace {

// One parsed directive: "%-8.3f" gives minus, width 8, precision 3 and verb 'f'. A width or
// precision of -1 means none was given, which differs from 0: "%.0s" prints no characters, "%s"
// prints the whole text.
struct Directive {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    int width = -1;
    int precision = -1;
    char verb = 0;
};

// Start of the character after the one at i; a byte that begins no valid sequence counts as
// one character.
size_t nextChar(std::string_view s, size_t i) {
    char32_t cp;
    const size_t len = unicode::utf8Length(s, i, &cp);
    // Counting a length of 0 as 1 keeps the loops that call this moving forward on malformed
    // input.
    return i + (len ? len : 1);
}

// Width and precision count characters, not bytes, so that padding lines up and a cut never
// splits a multi-byte character.
size_t charCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i = nextChar(s, i)) ++n;
    return n;
}

// Bytes taken by the first n characters of s.
size_t charPrefix(std::string_view s, size_t n) {
    // If s has fewer than n characters the loop stops at its end, so resizing to the result can
    // shorten a string but not lengthen it.
    size_t i = 0;
    for (; i < s.size() && n > 0; --n) i = nextChar(s, i);
    return i;
}

// Fills body up to the width. A missing width of -1 makes `fill` negative, so the body goes out
// unchanged, as it does when it is already long enough: a width never cuts.
void pad(std::string& out, std::string_view body, const Directive& directive) {
    const int fill = directive.width - static_cast<int>(charCount(body));
    if (fill <= 0) {
        out += body;
        return;
    }
    // '-' is tested before '0', so left alignment wins when both flags are set.
    if (directive.minus) {
        out += body;
        out.append(fill, ' ');
    } else if (directive.zero) {
        // Zero padding goes after the sign.
        size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
        // With width 6, "-1.5" becomes "-001.5": the sign, then two zeros, then the rest.
        out += body.substr(0, sign);
        out.append(fill, '0');
        out += body.substr(sign);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

// A code point in UTF-8; values that are no character become U+FFFD.
void appendChar(std::string& out, uint64_t v) {
    unicode::appendUtf8(out, (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                                 ? char32_t{0xFFFD}
                                 : static_cast<char32_t>(v));
}

// Writes exactly `digits` hex digits, highest first and with leading zeros: 7 in two digits gives
// "07".
void appendHex(std::string& out, uint64_t v, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

// Builds the sign, base prefix, zeros and digits; padding with spaces is left to the caller. The
// parts are inserted at the front one after another, so the innermost comes first and the sign
// last.
std::string formatInt(const Arg& a, const Directive& directive) {
    const bool negative = a.kind() == Arg::Kind::Int && a.asInt() < 0;
    // Negating as unsigned gives the right magnitude even for the smallest int64_t, where a signed
    // negation would overflow.
    uint64_t magnitude =
        a.kind() == Arg::Kind::Int
            ? (negative ? 0 - static_cast<uint64_t>(a.asInt()) : static_cast<uint64_t>(a.asInt()))
            : a.asUint();
    int base = 10;
    bool upper = false;
    if (directive.verb == 'x') base = 16;
    if (directive.verb == 'X') base = 16, upper = true;
    if (directive.verb == 'o') base = 8;
    if (directive.verb == 'b') base = 2;
    // Room for the 64 digits of the longest binary number.
    char digits[72];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    std::string body(digits, end);
    if (upper) {
        for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    int precision = directive.precision;
    // "%05d" with -42 gets precision 4, so the body becomes "0042" and then "-0042". An explicit
    // precision or the '-' flag switches this off.
    if (precision < 0 && directive.zero && !directive.minus && directive.width > 0) {
        // Zero padding is a precision that leaves room for the sign.
        precision = directive.width - ((negative || directive.plus || directive.space) ? 1 : 0);
    }
    if (precision >= 0 && static_cast<int>(body.size()) < precision) {
        body.insert(0, precision - body.size(), '0');
    }
    if (directive.sharp && base == 16) body.insert(0, upper ? "0X" : "0x");
    if (negative) {
        body.insert(0, "-");
    } else if (directive.plus) {
        body.insert(0, "+");
    } else if (directive.space) {
        body.insert(0, " ");
    }
    return body;
}

// Takes one of three routes: fixed words for infinities and NaN, std::to_chars for %v and %g
// without a precision, and snprintf for the rest.
std::string formatFloat(double v, const Directive& directive) {
    char verb = directive.verb == 'v' ? 'g' : directive.verb;
    std::string body;
    if (std::isinf(v)) {
        body = v > 0 ? (directive.plus ? "+Inf" : "Inf") : "-Inf";
    } else if (std::isnan(v)) {
        body = "NaN";
    } else if (verb == 'g' && directive.precision < 0) {
        // Shortest text that reads back as the same value, the way %v prints numbers.
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        body.assign(buf, end);
        // to_chars may choose fixed notation for large exponents; %v switches to
        // exponent form from 1e21 on.
        if (std::fabs(v) >= 1e21 || (v != 0 && std::fabs(v) < 1e-4)) {
            // Values below 1e-4 take this form too, so 0.00001 becomes "1e-05". Zero is excluded
            // by the test and keeps its short form.
            auto [e2, ec2] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
            body.assign(buf, e2);
        }
        if (directive.plus && v >= 0) body.insert(0, "+");
    } else {
        char fmt[16];
        // The doubled percent sign yields a single one, so this builds a format such as "%+.*f" or
        // "%.*f". The star takes the precision from the argument list, 6 when none was given.
        std::snprintf(fmt, sizeof fmt, "%%%s.*%c", directive.plus ? "+" : "", verb);
        char buf[512];
        std::snprintf(buf, sizeof buf, fmt, directive.precision < 0 ? 6 : directive.precision, v);
        body = buf;
    }
    return body;
}

// Marks a verb that does not suit its argument but still shows the value: the int 5 under %s gives
// "%!s(int=5)", and nil gives "%!s(<nil>)". The value is rendered with a fresh directive, so the
// flags, width and precision of the format have no effect on it.
void badVerb(std::string& out, std::string_view verb, const Arg& a) {
    out += "%!";
    out += verb;
    out += '(';
    if (a.kind() == Arg::Kind::Nil) {
        out += "<nil>";
    } else {
        out += a.typeName();
        out += '=';
        Directive plain;
        plain.verb = 'v';
        // Render the value with %v.
        switch (a.kind()) {
            case Arg::Kind::Bool:
                out += a.asInt() ? "true" : "false";
                break;
            case Arg::Kind::Int:
            case Arg::Kind::Uint:
                out += formatInt(a, plain);
                break;
            case Arg::Kind::Float:
                out += formatFloat(a.asFloat(), plain);
                break;
            case Arg::Kind::Text:
                out += a.asText();
                break;
            case Arg::Kind::Err:
                out += a.asError().message();
                break;
            case Arg::Kind::Printer:
                a.printFn()(out, false);
                break;
            case Arg::Kind::Nil:
                break;
        }
    }
    out += ')';
}

// The view points at the parameter `verb`, which lives until the inner call has returned.
void badVerb(std::string& out, char verb, const Arg& a) {
    badVerb(out, std::string_view(&verb, 1), a);
}

// Whether the verb is one of `verbs`.
bool takes(std::string_view verbs, char verb) {
    return verbs.find(verb) != std::string_view::npos;
}

// The verbs of each kind of argument: one function per kind, each appending the padded text or
// the bad-verb marker.

void appendNil(std::string& out, const Directive& directive, const Arg& a) {
    // The marker goes out without padding, here and in the functions for the other kinds.
    if (directive.verb != 'v') return badVerb(out, directive.verb, a);
    pad(out, "<nil>", directive);
}

void appendBool(std::string& out, const Directive& directive, const Arg& a) {
    if (!takes("vt", directive.verb)) return badVerb(out, directive.verb, a);
    pad(out, a.asInt() ? "true" : "false", directive);
}

// A character literal: single quotes, the double quote needs no escape.
std::string charLiteral(uint64_t code) {
    std::string ch;
    appendChar(ch, code);
    // quote supplies the escapes, so code 10 becomes '\n'. Its outer double quotes are stripped,
    // and the two quote characters swap roles: the double one loses its backslash and the single
    // one gains one.
    std::string inner = quote(ch);
    inner = inner.substr(1, inner.size() - 2);
    if (inner == "\\\"") inner = "\"";
    if (inner == "'") inner = "\\'";
    return "'" + inner + "'";
}

void appendInteger(std::string& out, const Directive& directive, const Arg& a) {
    // A negative value turns into a huge unsigned one here, which appendChar replaces with U+FFFD
    // for %c and %q. The number verbs read the argument itself and keep its sign.
    const uint64_t code =
        a.kind() == Arg::Kind::Int ? static_cast<uint64_t>(a.asInt()) : a.asUint();
    switch (directive.verb) {
        case 'c': {
            std::string body;
            appendChar(body, code);
            return pad(out, body, directive);
        }
        case 'q':
            return pad(out, charLiteral(code), directive);
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b': {
            // Zeros, if any, are in the body already; an explicit precision turns them off.
            Directive spaced = directive;
            // "%08.3d" with 5 gives the body "005" with five spaces before it; with the flag still
            // set, pad would fill with zeros instead.
            spaced.zero = false;
            return pad(out, formatInt(a, directive), spaced);
        }
        default:
            return badVerb(out, directive.verb, a);
    }
}

void appendFloat(std::string& out, const Directive& directive, const Arg& a) {
    if (!takes("vfgeFGE", directive.verb)) return badVerb(out, directive.verb, a);
    // The zeros of a '0' flag are added by pad here, unlike for integers, where formatInt puts
    // them in.
    pad(out, formatFloat(a.asFloat(), directive), directive);
}

// Each byte as two hex digits.
std::string hexBytes(std::string_view text, bool upper) {
    static constexpr char lower[] = "0123456789abcdef", capital[] = "0123456789ABCDEF";
    const char* digits = upper ? capital : lower;
    std::string hex;
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // index outside the table.
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Text, an error's message, or what a printer writes (with field names for %+v).
void appendText(std::string& out, const Directive& directive, const Arg& a) {
    const char verb = directive.verb;
    std::string text;
    if (a.kind() == Arg::Kind::Text) {
        text = a.asText();
    } else if (a.kind() == Arg::Kind::Err) {
        text = a.asError().message();
    } else {
        a.printFn()(text, directive.plus && verb == 'v');
    }
    std::string body;
    // These verbs work on the finished text, wherever it came from. A precision cuts for %s and %v
    // and is ignored by the others: "%.2s" of "hello" is "he".
    switch (verb) {
        case 's':
        case 'v':
            body = std::move(text);
            if (directive.precision >= 0) {
                body.resize(charPrefix(body, static_cast<size_t>(directive.precision)));
            }
            break;
        case 'q':
            body = quote(text);
            break;
        case 'x':
        case 'X':
            body = hexBytes(text, verb == 'X');
            break;
        // Prints the message of an error and rejects other kinds. Remembering which error to wrap
        // is done in render, not here.
        case 'w':
            if (a.kind() != Arg::Kind::Err) return badVerb(out, verb, a);
            body = std::move(text);
            break;
        default:
            return badVerb(out, verb, a);
    }
    pad(out, body, directive);
}

// The kind is looked at before the verb, so the same verb can mean different things: %x writes an
// integer in base 16, but the bytes of a text as pairs of digits.
void formatOne(std::string& out, const Directive& directive, const Arg& a) {
    switch (a.kind()) {
        case Arg::Kind::Nil:
            return appendNil(out, directive, a);
        case Arg::Kind::Bool:
            return appendBool(out, directive, a);
        case Arg::Kind::Int:
        case Arg::Kind::Uint:
            return appendInteger(out, directive, a);
        case Arg::Kind::Float:
            return appendFloat(out, directive, a);
        case Arg::Kind::Text:
        case Arg::Kind::Err:
        case Arg::Kind::Printer:
            return appendText(out, directive, a);
    }
}

// Reads a width or precision at `i`, if one is there; it stops growing past a million, so a
// long run of digits cannot overflow.
void readNumber(std::string_view format, size_t& i, int& target) {
    int v = 0;
    bool any = false;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        // From 1000000 on, further digits are consumed but dropped, so the value stays at 9999999
        // or below.
        if (v < 1000000) v = v * 10 + (format[i] - '0');
        any = true;
    }
    // Without digits the target keeps what it had: -1 for a width, 0 for a precision after a bare
    // '.'.
    if (any) target = v;
}

// Reads the flags, width and precision that follow a '%'; `i` ends on the verb, or at the end
// of the format when there is none.
Directive readDirective(std::string_view format, size_t& i) {
    Directive directive;
    // Flags may come in any order and may repeat. A '0' here is a flag, so "%08d" means zero
    // padding and width 8. After a '-' it is not set; in "%0-8d" both end up set, and pad and
    // formatInt let '-' win.
    for (; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '-')
            directive.minus = true;
        else if (c == '+')
            directive.plus = true;
        else if (c == '#')
            directive.sharp = true;
        else if (c == ' ')
            directive.space = true;
        else if (c == '0')
            directive.zero = !directive.minus;
        else
            break;
    }
    readNumber(format, i, directive.width);
    if (i < format.size() && format[i] == '.') {
        ++i;
        // A '.' without digits means precision 0, so "%.f" prints no decimals.
        directive.precision = 0;
        readNumber(format, i, directive.precision);
    }
    return directive;
}

// The arguments no directive used, each with its type: "%!(EXTRA int=1, <nil>)".
void appendExtra(std::string& out, std::span<const Arg> extra) {
    out += "%!(EXTRA ";
    for (size_t k = 0; k < extra.size(); ++k) {
        if (k > 0) out += ", ";
        const Arg& a = extra[k];
        Directive plain;
        plain.verb = 'v';
        out += a.typeName();
        // For nil the type name is already the whole text, so no value follows it.
        if (a.kind() != Arg::Kind::Nil) {
            out += '=';
            formatOne(out, plain, a);
        }
    }
    out += ')';
}

// `next` counts the arguments used so far and `i` is the position in the format. If `wrapped` is
// not null it can receive a pointer into `args`, which is valid only as long as they are.
std::string render(std::string_view format, std::span<const Arg> args, const Arg** wrapped) {
    std::string out;
    // A guess of 16 bytes for each argument to save reallocations, not a limit.
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out += format.substr(i);
            break;
        }
        out += format.substr(i, pct - i);
        i = pct + 1;
        Directive directive = readDirective(format, i);
        // The format ended inside a directive, as in "50%". Leaving the loop still lets the unused
        // arguments be listed below.
        if (i >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        // The verb is one UTF-8 character.
        const size_t verbEnd = nextChar(format, i);
        const std::string_view verb = format.substr(i, verbEnd - i);
        i = verbEnd;
        // Handled before an argument is taken, so "%%" uses none; flags or a width in between, as
        // in "%5%", are dropped.
        if (verb == "%") {
            out += '%';
            continue;
        }
        // "%d %s" with the single argument 1 gives "1 %!s(MISSING)".
        if (next >= args.size()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const Arg& a = args[next++];
        // A verb of several bytes matches no kind, but its argument counts as used, so the
        // directives after it still get their own.
        if (verb.size() != 1) {
            badVerb(out, verb, a);
            continue;
        }
        directive.verb = verb[0];
        // The first error under %w is recorded; later ones are printed in the same way but not
        // kept.
        if (directive.verb == 'w' && wrapped && a.kind() == Arg::Kind::Err && !*wrapped) {
            *wrapped = &a;
        }
        formatOne(out, directive, a);
    }
    if (next < args.size()) appendExtra(out, args.subspan(next));
    return out;
}

}  // namespace

// With nowhere to record an error, %w prints the message and nothing more.
std::string sprintf(std::string_view format, std::span<const Arg> args) {
    return render(format, args, nullptr);
}

Error errorfArgs(std::string_view format, std::span<const Arg> args) {
    const Arg* wrapped = nullptr;
    std::string text = render(format, args, &wrapped);
    // A %w given something other than an error leaves `wrapped` null; the result is then a plain
    // error whose text holds the bad-verb marker.
    if (wrapped) return wrapError(std::move(text), wrapped->asError());
    return newError(std::move(text));
}

// Puts text in double quotes and escapes what would be ambiguous or invisible; other valid
// characters are copied as they are. The letter a followed by a stray byte 0xFF gives "a\xff".
std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        const size_t len = unicode::utf8Length(text, i, &cp);
        // Only the one undecodable byte is escaped, and decoding starts again at the next.
        if (len == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        i += len;
        // `continue` moves on to the next character of the text; the default case leaves the
        // switch for the range checks below.
        switch (cp) {
            case '\a':
                out += "\\a";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\v':
                out += "\\v";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            appendHex(out, cp, 2);
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
                   (cp >= 0x2028 && cp <= 0x2029)) {
            // Non-printing characters are spelled out.
            if (cp <= 0xFFFF) {
                out += "\\u";
                appendHex(out, cp, 4);
            } else {
                out += "\\U";
                appendHex(out, cp, 8);
            }
        } else {
            // `i` is already past the character, so its bytes are the `len` ones before it.
            out += text.substr(i - len, len);
        }
    }
    out += '"';
    return out;
}

}  // namespace base
