/*
 * Turns SDDL text into the bytes of a security descriptor that the listener can keep and apply to
 * each instance.
 */
#include <cstring>
#include <memory>

#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/iocp/listener.hpp"
#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"

namespace namedpipes::iocp {

base::Result<std::vector<std::byte>> SddlToSecurityDescriptor(const std::string& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::toWide(sddl).c_str(),
                                                              SDDL_REVISION_1, &sd, nullptr)) {
        return base::Error(std::make_shared<SddlConversionError>(sddl, lastError()));
    }
    // A self-relative descriptor is one block with offsets instead of pointers, so its bytes can
    // be copied elsewhere. A length of 65535 still passes; 65536 is refused.
    const DWORD length = GetSecurityDescriptorLength(sd);
    if (length > kMaxSecurityDescriptorLength) {
        // A truncated copy would be a corrupt descriptor: refuse it whole.
        LocalFree(sd);
        return base::Error(
            std::make_shared<SddlConversionError>(sddl, systemError(ERROR_INVALID_SECURITY_DESCR)));
    }
    std::vector<std::byte> bytes(length);
    std::memcpy(bytes.data(), sd, length);
    // The conversion allocated the block with LocalAlloc, so it is freed this way on both paths.
    LocalFree(sd);
    return bytes;
}

}  // namespace namedpipes::iocp
