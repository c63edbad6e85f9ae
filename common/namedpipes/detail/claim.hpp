// How a listener keeps its pipe's name between accepts, with either back-end.
#pragma once

#include <functional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::detail {

struct Claimed {
    // Holds the name for the listener's life, disconnected, never offered to a client.
    HANDLE holder = nullptr;
    // The first instance, when a client that dialled just as the name appeared took it before
    // the claim: the first accept's, with its client there already. Else nullptr.
    HANDLE connected = nullptr;
};

// Claims the name with `first`, the instance that created it: opens the pipe as a client of its
// own, which takes that instance, and ends the connection from both sides at once, so nothing
// waits for a peer that never closes. When a client has taken `first`, `another` makes the
// instance that holds the name instead. On failure every instance made is closed, `first` too.
base::Result<Claimed> claimName(const std::wstring& path, HANDLE first,
                                const std::function<base::Result<HANDLE>()>& another);

}  // namespace namedpipes::detail
