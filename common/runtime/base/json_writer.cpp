/*
 * Builds JSON by appending tokens; keys, values and opening brackets go through separate() first,
 * closing brackets do not. Nothing checks nesting or that a key is followed by a value, so callers
 * must keep that order.
 */
#include "common/runtime/base/json_writer.hpp"

#include <cmath>

namespace base {

void JsonWriter::separate() {
    // Text already in the buffer when this writer was made is not its own, so its first token gets
    // no comma.
    if (out_.size() == start_) return;
    const char last = out_.back();
    // Right after an opening bracket or a key no comma is due; after a finished value it is.
    if (last != '{' && last != '[' && last != ':') out_ += ',';
}

JsonWriter& JsonWriter::open(char bracket) {
    separate();
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendJSONString(out_, name, escape_);
    out_ += ':';
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    appendJSONString(out_, text, escape_);
    return *this;
}

bool JsonWriter::number(double value) {
    // Must come before separate(), or a refused value would leave a stray comma behind.
    if (!std::isfinite(value)) return false;
    separate();
    return appendJSONFloat(out_, value);
}

JsonWriter& JsonWriter::boolean(bool value) {
    return raw(value ? "true" : "false");
}

JsonWriter& JsonWriter::null() {
    return raw("null");
}

JsonWriter& JsonWriter::time(const Timestamp& t) {
    separate();
    out_ += '"';
    appendRFC3339Nano(out_, t);
    out_ += '"';
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace base
