// Pipe names and the socket files they map to.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

// The namespace directory of \\.\pipe\NAME names unless a test moved it.
inline constexpr const char* kDefaultPipeDirectory = "/tmp/.mdp-pipes";

// The socket file of a pipe name, or nothing for a malformed name. `inNamespace` tells a name of
// the \\.\pipe\ form, whose directory may have to be created first.
std::optional<std::string> socketPathFor(LPCWSTR name, bool* inNamespace = nullptr);

// Creates the namespace directory (sticky, open to all) when missing; a Win32 code on failure.
DWORD ensurePipeDirectory();

std::string pipeDirectory();
std::string setPipeDirectory(std::string directory);

}  // namespace win32::posix::detail
