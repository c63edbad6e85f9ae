#pragma once

#include <string>
#include <string_view>

namespace util {

// Lexical path handling. On Windows both '/' and '\' separate elements, a drive ("C:") or
// share ("\\host\share") prefix is kept, and results use '\'. Elsewhere only '/' separates:
// '\' is an ordinary file-name character there.

// Repeated separators become one, "." elements go, ".." removes the element before it (and
// is dropped right after the root); an empty result is ".".
std::string cleanPath(std::string_view path);

// The last element, trailing separators removed; "." for an empty path.
std::string baseName(std::string_view path);

// Everything but the last element, cleaned; "." when there is no directory part.
std::string dirName(std::string_view path);

}  // namespace util
