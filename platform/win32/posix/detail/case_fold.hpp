// Letter case of pipe names: one spelling for every way of writing a name.
#pragma once

namespace win32::posix::detail {

// The simple case folding of one code point (a letter to its small form, one code point for
// one); anything without a case comes back as it is.
char32_t foldCase(char32_t c);

}  // namespace win32::posix::detail
