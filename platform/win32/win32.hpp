// The one header through which the tree reaches the Win32 API subset. On Windows it is the
// system's own; on Linux, the emulation in platform/win32/posix with the same names, values and
// signatures.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// No GDI: it defines ERROR, which is the name of a log level here.
#ifndef NOGDI
#define NOGDI
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// These need <windows.h> first; the blank line above keeps include sorting from moving them.
#include <sddl.h>
#include <timeapi.h>
#else
#include "platform/win32/posix/api.hpp"
#endif
