/*
 * Occupies a pipe name by connecting to its own instance and ending that connection. claimName
 * tries the first instance and makes a second only when the first is busy; it owns the handles
 * until it returns them.
 */
#include "common/namedpipes/detail/claim.hpp"

#include "common/namedpipes/system_error.hpp"

namespace namedpipes::detail {
namespace {

base::Error claim(const std::wstring& path, HANDLE holder) {
    // Asks for no access rights, since no data is exchanged: the open only has to take the
    // instance.
    HANDLE own = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (own == INVALID_HANDLE_VALUE) return lastError();
    // The server's end goes first, so the client's close finds the connection over.
    DisconnectNamedPipe(holder);
    CloseHandle(own);
    return {};
}

}  // namespace

base::Result<Claimed> claimName(const std::wstring& path, HANDLE first,
                                const std::function<base::Result<HANDLE>()>& another) {
    Claimed claimed{first, nullptr};
    base::Error err = claim(path, first);
    if (errorCode(err) == ERROR_PIPE_BUSY) {
        // Moves `first` out of the holder slot before that is replaced, so the cleanup below
        // closes each handle once, also when `another` fails and the holder is nullptr.
        claimed.connected = first;
        auto next = another();
        claimed.holder = next.ok() ? next.value() : nullptr;
        err = next.ok() ? claim(path, claimed.holder) : next.error();
    }
    if (!err) return claimed;
    for (HANDLE h : {claimed.holder, claimed.connected}) {
        if (h != nullptr) CloseHandle(h);
    }
    return err;
}

}  // namespace namedpipes::detail
