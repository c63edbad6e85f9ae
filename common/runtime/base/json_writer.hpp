#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/base/json_text.hpp"
#include "common/runtime/base/time_text.hpp"

namespace base {

// Appends compact JSON to a caller's buffer: objects, arrays, keys and values, with the
// commas and colons between them and nothing else (no blanks, no line ends). Whether a comma
// is due is read off the buffer's last byte, so a writer carries no state of its own and
// nested parts can be written by separate writers over the same buffer.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out, JsonEscape escape = JsonEscape::Html)
        : out_(out), escape_(escape), start_(out.size()) {}

    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }

    // A member's key; its value is the next thing written.
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonWriter& integer(T value) {
        separate();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
        return *this;
    }
    // Shortest round-trip form; false, and nothing written, for NaN and the infinities.
    bool number(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // The instant as an RFC 3339 string with its offset and up to nine fraction digits.
    JsonWriter& time(const Timestamp& t);
    // A value that is already JSON text.
    JsonWriter& raw(std::string_view json);

    // Shorthands for a member whose value is a text or JSON text.
    JsonWriter& member(std::string_view name, std::string_view text) {
        return key(name).string(text);
    }
    JsonWriter& rawMember(std::string_view name, std::string_view json) {
        return key(name).raw(json);
    }

  private:
    void separate();
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);

    std::string& out_;
    JsonEscape escape_;
    size_t start_;
};

}  // namespace base
