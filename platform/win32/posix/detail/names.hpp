// Pipe names and the socket files they map to.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

// The namespace directory of \\.\pipe\NAME names shared by all users: root's, open to all.
inline constexpr const char* kSystemPipeDirectory = "/run/mdp-pipes";
// Where a user other than root keeps its names on a machine without the shared directory; the
// user id follows.
inline constexpr const char* kUserPipeDirectoryPrefix = "/tmp/.mdp-pipes-";

// The socket file of a pipe name, or nothing for a malformed name. `inNamespace` tells a name of
// the \\.\pipe\ form, whose directory may have to be created first.
std::optional<std::string> socketPathFor(LPCWSTR name, bool* inNamespace = nullptr);

// Creates the namespace directory when missing and checks who owns it; a Win32 code on failure.
DWORD ensurePipeDirectory();
// Checks the namespace directory, when it exists, before a client goes through it: a folder of a
// user the namespace does not belong to, or one open to other users without the sticky bit, is
// refused with ERROR_ACCESS_DENIED naming the folder and its owner.
DWORD checkPipeDirectory();

// Chosen once per process, at first use, unless a test set one.
std::string pipeDirectory();
std::string setPipeDirectory(std::string directory);

}  // namespace win32::posix::detail
