/*
 * Appends JSON tokens to the buffer, where each key and value first lets separate() decide on a
 * comma and closing brackets do not. Nesting is not checked, so callers must pair brackets and
 * follow each key with a value.
 */
#include "common/runtime/json/writer.hpp"

#include <cmath>

namespace json {

void Writer::separate() {
    // Text the caller had in the buffer before this writer was made calls for no comma.
    if (out_.size() == start_) return;
    // A string value that ends in one of these characters causes no mix-up, as its closing quote
    // is the last byte.
    const char last = out_.back();
    // Right after an opening bracket or a key no comma is due; after a finished value it is.
    if (last != '{' && last != '[' && last != ':') out_ += ',';
}

Writer& Writer::open(char bracket) {
    separate();
    out_ += bracket;
    return *this;
}

Writer& Writer::close(char bracket) {
    out_ += bracket;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    appendString(out_, name, escape_);
    out_ += ':';
    return *this;
}

Writer& Writer::string(std::string_view text) {
    separate();
    appendString(out_, text, escape_);
    return *this;
}

bool Writer::number(double value) {
    // Checked ahead of separate(), or a refused number would leave a stray comma behind.
    if (!std::isfinite(value)) return false;
    separate();
    return appendFloat(out_, value);
}

Writer& Writer::boolean(bool value) {
    return raw(value ? "true" : "false");
}

Writer& Writer::null() {
    return raw("null");
}

Writer& Writer::time(const base::Timestamp& t) {
    separate();
    out_ += '"';
    base::appendRFC3339Nano(out_, t);
    out_ += '"';
    return *this;
}

base::Error Writer::boundedTime(const base::Timestamp& t) {
    const base::CivilTime civil = base::civilTime(t);
    if (civil.year < 0 || civil.year > 9999) {
        return base::newError("year outside of range [0,9999]");
    }
    time(t);
    return {};
}

Writer& Writer::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace json
