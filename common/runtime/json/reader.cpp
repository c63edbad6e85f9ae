/*
 * Decodes JSON objects into fields described by a table, working directly on slices of the text
 * instead of building a tree. The whole document is first checked for syntax and depth; the
 * scanners that follow rely on this and do not look for malformed input themselves. Object
 * decoding then walks the members, finds the field for each key and hands the value's slice to
 * that field's decode function. A value of the wrong kind is noted in the shared Decoder and
 * decoding goes on, while an error returned by a decode function ends it at once.
 */
#include "common/runtime/json/reader.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/runtime/base/format.hpp"
#include "common/runtime/json/detail/checkable.hpp"
#include "platform/unicode/utf8.hpp"

namespace json {
namespace {

// Deeper documents are refused rather than walked.
constexpr size_t kMaxDepth = 10000;

// Checks syntax only: every event is accepted, nesting is bounded, errors are kept as text.
class Checker : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Still empty after a failed parse when neither parse_error nor enter supplied a reason;
    // checkDocument then uses a general text.
    std::string error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (!error.empty() && error.front() == '[') {
            const size_t close = error.find("] ");
            if (close != std::string::npos) error.erase(0, close + 2);
        }
        return false;
    }

  private:
    bool enter() {
        // Counts the containers now open: the 10000th nested one is accepted, the next refused.
        // Returning false stops the parser without a call to parse_error, so the message is set
        // here.
        if (++depth_ <= kMaxDepth) return true;
        error = "exceeded max depth";
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }
    size_t depth_ = 0;
};

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipWhite(std::string_view s, size_t i) {
    while (i < s.size() && isWhite(s[i])) ++i;
    return i;
}

// End of the string starting at the quote at `i`.
size_t stringEnd(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// End of the (checked) value starting at `i`.
size_t valueEnd(std::string_view s, size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return stringEnd(s, i);
    if (s[i] == '{' || s[i] == '[') {
        // Braces and brackets share one counter and are not matched by kind, which is enough only
        // because the syntax was checked before. Strings are skipped whole: in [{"a":"]"}] the
        // depth goes 1, 2, 1, 0, and the quoted bracket does not count.
        size_t depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = stringEnd(s, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < s.size() && !isWhite(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    // A number or literal has no closing mark of its own; it ends before white space, a comma, a
    // closing bracket or the end of the text.
    return i;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal under Unicode simple case folding; one side is a field's key, which is ASCII.
bool equalFold(std::string_view a, std::string_view b) {
    constexpr char32_t kReplacement = 0xFFFD;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ra = 0, rb = 0;
        size_t na = unicode::utf8Length(a, i, &ra), nb = unicode::utf8Length(b, j, &rb);
        // A byte that is not valid UTF-8 compares as U+FFFD and is one byte long, so the walk
        // moves on in any case.
        if (na == 0) ra = kReplacement, na = 1;
        if (nb == 0) rb = kReplacement, nb = 1;
        i += na;
        j += nb;
        if (ra == rb) continue;
        // With the smaller character in ra, rb below 0x80 means that both are ASCII, and the mixed
        // case needs testing in one order only.
        if (ra > rb) std::swap(ra, rb);
        // Only two non-ASCII letters fold onto ASCII ones: long s and the Kelvin sign.
        if (rb < 0x80) {
            if (lowerAscii(static_cast<char>(ra)) != lowerAscii(static_cast<char>(rb))) {
                return false;
            }
            if (lowerAscii(static_cast<char>(ra)) < 'a' ||
                lowerAscii(static_cast<char>(ra)) > 'z') {
                return false;
            }
            continue;
        }
        if (ra < 0x80 && ((rb == 0x017F && (ra == 's' || ra == 'S')) ||
                          (rb == 0x212A && (ra == 'k' || ra == 'K')))) {
            continue;
        }
        // Two different non-ASCII characters end here as unequal without any folding, which is
        // right only while one side is ASCII.
        return false;
    }
    // Both sides must be used up, or a mere prefix would match. Byte lengths may differ: the long
    // s takes two bytes and still matches "s".
    return i == a.size() && j == b.size();
}

}  // namespace

Kind kindOf(std::string_view raw) {
    // The first byte decides, which holds only for a checked value without leading white space. An
    // empty slice counts as null.
    switch (raw.empty() ? 'n' : raw.front()) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Bool;
        case '"':
            return Kind::String;
        case '{':
            return Kind::Object;
        case '[':
            return Kind::Array;
        default:
            return Kind::Number;
    }
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Object:
            return "object";
        case Kind::Array:
            return "array";
    }
    return "value";
}

void Decoder::mismatch(std::string_view raw, const std::string& path, std::string_view typeName) {
    // Only the first mismatch is kept; later ones do not replace it.
    if (saved_) return;
    const Kind kind = kindOf(raw);
    // Numbers are quoted with their text, as they may be valid JSON but not fit the field.
    const std::string what =
        kind == Kind::Number ? base::format("number %s", raw) : std::string(kindName(kind));
    saved_ =
        base::errorf("json: cannot unmarshal %s into field %s of type %s", what, path, typeName);
}

const Field* findField(std::span<const Field> fields, std::string_view key) {
    // Exact matches are tried over the whole table first, so with fields "id" and "ID" the key
    // "ID" finds the second, although the first would match it when case is ignored.
    for (const Field& f : fields) {
        if (f.key == key) return &f;
    }
    for (const Field& f : fields) {
        if (equalFold(f.key, key)) return &f;
    }
    return nullptr;
}

base::Error checkDocument(std::string_view text) {
    // The library skips a byte-order mark by itself; a document must not have one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        // The mark's first byte, 0xEF, is named as the character U+00EF, which is C3 AF in UTF-8.
        return base::newError("invalid character '\xC3\xAF' looking for beginning of value");
    }
    Checker checker;
    // Numbers out of a double's range and text that is not UTF-8 are no reason to refuse it.
    const std::string checked = detail::checkable(text);
    const bool ok =
        nlohmann::json::sax_parse(checked, &checker, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    // Only the verdict comes from the rewritten copy. Decoding later reads the original text, with
    // its real numbers and bytes.
    if (ok) return {};
    return base::newError(checker.error.empty() ? "invalid JSON document" : checker.error);
}

base::Error decodeObject(Decoder& d, std::string_view raw, std::span<const Field> fields,
                         const std::string& path, std::string_view typeName) {
    const Kind kind = kindOf(raw);
    // Null leaves the fields as they were and is no mismatch.
    if (kind == Kind::Null) return {};
    if (kind != Kind::Object) {
        d.mismatch(raw, path, typeName);
        // No error is returned, so the caller goes on with the members after this one.
        return {};
    }
    size_t i = skipWhite(raw, 1);
    while (i < raw.size() && raw[i] != '}') {
        // In a checked object a member starts with its quoted key, so i is at a quote here. The
        // slice handed to stringValue includes both quotes.
        const size_t keyEnd = stringEnd(raw, i);
        const std::string key = stringValue(raw.substr(i, keyEnd - i));
        i = skipWhite(raw, keyEnd);
        i = skipWhite(raw, i + 1);  // the colon
        const size_t end = valueEnd(raw, i);
        // Unknown keys are passed over without an error. A key that occurs twice is decoded each
        // time, in document order.
        if (const Field* f = findField(fields, key)) {
            // The path is built from the table's spelling of the key, not the document's, so
            // messages name the field the same way however the key was written.
            const std::string fieldPath = path + "." + std::string(f->key);
            if (auto err = f->decode(d, raw.substr(i, end - i), fieldPath)) return err;
        }
        i = skipWhite(raw, end);
        if (i < raw.size() && raw[i] == ',') i = skipWhite(raw, i + 1);
    }
    return {};
}

base::Error decodeText(Decoder& d, std::string_view raw, std::string& out,
                       const std::string& path) {
    const Kind kind = kindOf(raw);
    if (kind == Kind::String) {
        // Null leaves `out` unchanged, so a value set beforehand serves as the default.
        out = stringValue(raw);
    } else if (kind != Kind::Null) {
        d.mismatch(raw, path, "string");
    }
    return {};
}

base::Error decodeBool(Decoder& d, std::string_view raw, bool& out, const std::string& path) {
    const Kind kind = kindOf(raw);
    if (kind == Kind::Bool) {
        // The kind was taken from the first letter, so this must be either true or false.
        out = raw.front() == 't';
    } else if (kind != Kind::Null) {
        d.mismatch(raw, path, "bool");
    }
    return {};
}

base::Error decodeInt(Decoder& d, std::string_view raw, int64_t& out, const std::string& path) {
    const Kind kind = kindOf(raw);
    if (kind == Kind::Null) return {};
    int64_t value = 0;
    const char* end = raw.data() + raw.size();
    // The whole text must be used up: 1.5 and 1e3 stop early and are mismatches, though both are
    // valid JSON. 9223372036854775808 is one too, as from_chars reports it out of range. Parsing
    // into a local keeps `out` unchanged in these cases.
    auto [stop, ec] = std::from_chars(raw.data(), end, value);
    if (kind != Kind::Number || ec != std::errc() || stop != end) {
        d.mismatch(raw, path, "int");
        return {};
    }
    out = value;
    return {};
}

std::string_view documentValue(std::string_view document) {
    const size_t start = skipWhite(document, 0);
    // Cuts off white space on both sides, so that the first byte tells the kind. A blank document
    // gives an empty view.
    return document.substr(start, valueEnd(document, start) - start);
}

base::Error unmarshal(std::string_view document, std::span<const Field> fields,
                      std::string_view typeName) {
    // This must come first: the scanners below take matched brackets and quoted keys for granted.
    if (auto err = checkDocument(document)) return err;
    const std::string_view raw = documentValue(document);
    // Stricter than decodeObject, which lets null pass: at the top level null is an error like any
    // other value that is not an object.
    if (kindOf(raw) != Kind::Object) {
        return base::errorf("json: cannot unmarshal %s into value of type %s",
                            kindName(kindOf(raw)), typeName);
    }
    Decoder d;
    if (auto err = decodeObject(d, raw, fields, std::string(typeName), typeName)) return err;
    // A mismatch is reported only after all members were walked, so the fields that did fit are
    // already filled when the error comes back.
    return d.saved();
}

}  // namespace json
