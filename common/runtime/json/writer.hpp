#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/base/time_text.hpp"
#include "common/runtime/json/text.hpp"
#include "platform/base/error.hpp"

namespace json {

// Appends compact JSON to a caller's buffer: objects, arrays, keys and values, with the
// commas and colons between them and nothing else (no blanks, no line ends). Whether a comma
// is due is read off the buffer's last byte, so a writer carries no state of its own and
// nested parts can be written by separate writers over the same buffer.
class Writer {
  public:
    explicit Writer(std::string& out, Escape escape = Escape::Html)
        : out_(out), escape_(escape), start_(out.size()) {}

    Writer& beginObject() { return open('{'); }
    Writer& endObject() { return close('}'); }
    Writer& beginArray() { return open('['); }
    Writer& endArray() { return close(']'); }

    // A member's key; its value is the next thing written.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Writer& integer(T value) {
        separate();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
        return *this;
    }
    // Shortest round-trip form; false, and nothing written, for NaN and the infinities.
    bool number(double value);
    Writer& boolean(bool value);
    Writer& null();
    // The instant as an RFC 3339 string with its offset and up to nine fraction digits.
    Writer& time(const base::Timestamp& t);
    // The same for a year from 0 to 9999 only, which is all that form can write; an error, and
    // nothing written, for any other.
    base::Error boundedTime(const base::Timestamp& t);
    // A value that is already JSON text.
    Writer& raw(std::string_view json);

    // Shorthands for a member whose value is a text or JSON text.
    Writer& member(std::string_view name, std::string_view text) { return key(name).string(text); }
    Writer& rawMember(std::string_view name, std::string_view json) { return key(name).raw(json); }

  private:
    void separate();
    Writer& open(char bracket);
    Writer& close(char bracket);

    std::string& out_;
    Escape escape_;
    size_t start_;
};

}  // namespace json
