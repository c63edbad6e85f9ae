/*
 * Compares the text with two fixed lists of spellings, without trimming or folding case, so "tRUE"
 * is refused.
 */
#include "common/runtime/base/bool_text.hpp"

namespace base {

bool parseBool(std::string_view text, bool& out) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == t) return out = true, true;
    }
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == f) return out = false, true;
    }
    return false;
}

}  // namespace base
