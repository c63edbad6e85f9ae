// Text helpers around the Win32 subset, for both platforms: UTF-8 <-> wide text and the system's
// text for an error code.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32.hpp"

namespace win32 {

// UTF-8 to wide text (UTF-16 on Windows, UTF-32 elsewhere); invalid bytes become U+FFFD.
std::wstring toWide(std::string_view text);

// Wide text to UTF-8; unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view text);

// The system's English text for a Win32 error code, without the trailing CR LF
// ("All pipe instances are busy."); "winapi error #N" when the system has none.
std::string errorText(DWORD code);

// What the system adds to the calling thread's last error beyond its code, or empty text: on
// Linux the emulation names the owner of a pipe, file or folder it refused to use; Windows adds
// nothing.
std::string lastErrorDetail();

// Clears what fileErrorText reads; call it right before the C runtime's file call.
void clearFileError();

// The system's text for the C runtime file call that just failed ("" when it recorded none):
// on Windows the system's text for the Win32 code the runtime kept (_doserrno), since its own
// texts are POSIX ones; elsewhere the C library's text, which is the system's there.
std::string fileErrorText();

}  // namespace win32
