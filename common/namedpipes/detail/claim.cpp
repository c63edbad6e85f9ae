#include "common/namedpipes/detail/claim.hpp"

#include "common/namedpipes/system_error.hpp"

namespace namedpipes::detail {

base::Error claimName(const std::wstring& path, HANDLE holder) {
    HANDLE own = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (own == INVALID_HANDLE_VALUE) return lastError();
    // The server's end goes first, so the client's close finds the connection over and leaves
    // nothing waiting for a peer that would never close.
    DisconnectNamedPipe(holder);
    CloseHandle(own);
    return {};
}

}  // namespace namedpipes::detail
