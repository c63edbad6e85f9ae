// How a listener keeps its pipe's name between accepts, with either back-end.
#pragma once

#include <string>

#include "common/runtime/base/error.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::detail {

// Opens the pipe as a client of its own, which takes the free instance `holder`, and ends that
// connection from both sides at once: the instance then holds the name, disconnected, for the
// listener's life, and is never offered to a client. ERROR_PIPE_BUSY when a client took the
// instance first.
base::Error claimName(const std::wstring& path, HANDLE holder);

}  // namespace namedpipes::detail
