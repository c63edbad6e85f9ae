/*
 * Converts between UTF-8 and wide text one code point at a time, and turns system error codes into
 * text. Neither conversion reports an error: what cannot be decoded becomes U+FFFD and the rest is
 * still converted. System messages are fetched as wide text and pass through fromWide. For file
 * errors the order is clearFileError, the runtime's file call, then fileErrorText, because the
 * last two share the runtime's per-thread error state.
 */
#include "platform/win32/text.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/unicode/utf8.hpp"
#ifndef _WIN32
#include "platform/win32/posix/detail/errors.hpp"
#endif

namespace win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; a byte that begins no well-formed sequence
// becomes U+FFFD on its own, and decoding goes on at the next byte.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
    char32_t cp = 0;
    const std::size_t n = unicode::utf8Length(text, i, &cp);
    if (n == 0) {
        ++i;
        return kReplacement;
    }
    i += n;
    return cp;
}

}  // namespace

std::wstring toWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decodeUtf8(text, i);
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                // A 16-bit wchar_t needs two units here: U+1F600 leaves v = 0xF600, which gives
                // 0xD83D and 0xDE00.
                const char32_t v = cp - 0x10000;
                out += static_cast<wchar_t>(0xD800 + (v >> 10));
                out += static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

std::string fromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        // A high surrogate takes the next unit only if that is a low one; otherwise the next unit
        // is decoded on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Joined pairs are past this range, so a surrogate still here is unpaired.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
        unicode::appendUtf8(out, cp);
    }
    return out;
}

std::string errorText(DWORD code) {
    wchar_t buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr);
    if (n == 0) return "winapi error #" + std::to_string(code);
    while (n > 0 && (buffer[n - 1] == L'\n' || buffer[n - 1] == L'\r')) --n;
    return fromWide(std::wstring_view(buffer, n));
}

std::string lastErrorDetail() {
#ifdef _WIN32
    return {};
#else
    return posix::detail::lastErrorReason();
#endif
}

void clearFileError() {
    // A successful call need not reset errno, so an old value could pass for the new failure.
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

std::string fileErrorText() {
#ifdef _WIN32
    if (_doserrno != 0) return errorText(static_cast<DWORD>(_doserrno));
#endif
    return errno != 0 ? std::strerror(errno) : "";
}

}  // namespace win32
