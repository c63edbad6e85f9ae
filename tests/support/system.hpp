// Process facts and environment changes for tests, the same on Linux and Windows.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/system/path.hpp"

#ifdef _WIN32
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"
#else
#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>
#endif

namespace testsupport {

// The separator the system's paths use, as the product writes paths it builds.
inline const std::string kPathSeparator(1, sys::pathSeparator());

// Sets an environment variable of this process (and of the children it starts).
inline void setEnv(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// Removes an environment variable of this process.
inline void unsetEnv(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
}

// This process's identifier, for names that must not collide between test programs.
inline long processId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// The machine's host name as the system reports it (the DNS host name on Windows), or "".
inline std::string hostName() {
#ifdef _WIN32
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNamePhysicalDnsHostname, name, &size)) return "";
    return std::string(name, size);
#else
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
#endif
}

// The system's text for a file that does not exist, as the product reports a failed open.
inline std::string fileNotFoundText() {
#ifdef _WIN32
    return win32::errorText(ERROR_FILE_NOT_FOUND);
#else
    return std::strerror(ENOENT);
#endif
}

}  // namespace testsupport
