// Skips for the few tests one platform cannot run, each with a one-line reason.
//
// A test that Wine cannot pass skips itself there and keeps running on Windows:
//
//     MDP_SKIP_UNDER_WINE("Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE");
//
// A test of something only the Linux emulation has (its test hooks) skips itself on Windows:
//
//     MDP_SKIP_ON_WINDOWS("the emulation's test hooks exist only on Linux");
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/win32.hpp"
#endif

namespace testsupport {

// True when the process is a Windows program running under Wine: Wine's ntdll exports
// wine_get_version, Windows' does not. Always false on Linux.
inline bool runningUnderWine() {
#ifdef _WIN32
    static const bool underWine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return underWine;
#else
    return false;
#endif
}

}  // namespace testsupport

// Skips the current test under Wine with a one-line reason.
#define MDP_SKIP_UNDER_WINE(reason)                                                  \
    do {                                                                             \
        if (::testsupport::runningUnderWine()) GTEST_SKIP() << "Wine: " << (reason); \
    } while (0)

// Skips the current test on Windows (and under Wine) with a one-line reason.
#ifdef _WIN32
#define MDP_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "Windows: " << (reason)
#else
#define MDP_SKIP_ON_WINDOWS(reason) (void)0
#endif

// Skips the current test in a sanitizer build with a one-line reason: for what a sanitizer's
// runtime changes about the process itself (its shadow memory, its own descriptors).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MDP_SKIP_UNDER_SANITIZERS(reason) GTEST_SKIP() << "sanitizer build: " << (reason)
#else
#define MDP_SKIP_UNDER_SANITIZERS(reason) (void)0
#endif
