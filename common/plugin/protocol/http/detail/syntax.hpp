#pragma once

#include <string>
#include <string_view>

namespace protocol::http::detail {

// Character classes of HTTP/1.1 and URIs.
bool isToken(std::string_view s);
// Writes a header name in canonical form into `out`: the first letter and every letter after
// "-" upper case, the others lower case. False, `out` then unspecified, when the name is
// not a token.
bool canonicalTokenInto(std::string_view name, std::string& out);
// A field value: visible characters, obs-text, blanks and tabs.
bool isFieldValue(std::string_view s);
bool isHex(unsigned char c);
int hexValue(unsigned char c);
// Characters that stand for themselves in a path or query (pchar, "/" and "?").
bool isURIChar(unsigned char c);

// Strips blanks and tabs from both ends.
std::string_view trimOWS(std::string_view s);

// Decodes %XX escapes; false for a malformed escape.
bool percentDecode(std::string_view in, std::string& out);

// A value as written to the wire: CR and LF become blanks, blanks, tabs and line breaks at
// either end are removed.
std::string cleanHeaderValue(std::string_view value);

// Text of peer bytes fit for an error message: quoted, control characters escaped, cut to a
// readable length.
std::string quotePeer(std::string_view bytes);

}  // namespace protocol::http::detail
