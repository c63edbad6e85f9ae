// How a thread sleeps until another wakes it.
#pragma once

namespace sys {

// Whether an atomic wait sleeps in the kernel on the atomic itself (a futex on Linux), so a
// wake is one system call and the woken thread takes no lock. Where it does not, the C++
// library emulates it with shared locks (MinGW's runtime on Windows, whose emulation can lose a
// wake-up), and a condition variable serves instead. So it does under the thread sanitizer,
// which runs a signal's handler only once the thread that took the signal makes a call the
// sanitizer sees, and the futex call is none: a console interrupt would never be handled.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
inline constexpr bool kAtomicWaitSleepsInTheKernel = true;
#else
inline constexpr bool kAtomicWaitSleepsInTheKernel = false;
#endif

}  // namespace sys
