// Converts an SDDL text into a descriptor as the pipe server does, then reads it back the way
// the emulation does when it decides who may connect.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/posix/detail/security.hpp"
#include "platform/win32/win32.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte per character, so long texts stay within the input size; 0xFF takes the next
    // two bytes as one UTF-16 code unit, so characters past ASCII reach the parser too.
    std::wstring text;
    for (size_t i = 0; i < size; ++i) {
        wchar_t c = data[i];
        if (data[i] == 0xFF && i + 2 < size) {
            c = static_cast<wchar_t>(data[i + 1] | (data[i + 2] << 8));
            i += 2;
        }
        if (c == 0) break;
        text.push_back(c);
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG length = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                              &length)) {
        if (sd != nullptr) std::abort();
        return 0;
    }
    // The length a reader computes from the descriptor is the length it was given.
    if (GetSecurityDescriptorLength(sd) != length) std::abort();
    const auto policy = win32::posix::detail::policyFor(sd, 1000);
    (void)policy.allows(0);
    LocalFree(sd);
    return 0;
}
