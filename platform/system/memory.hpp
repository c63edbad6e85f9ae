// How the C runtime's heap takes address space from the system.
#pragma once

namespace sys {

// Makes every thread allocate from one heap. The C library otherwise gives threads that
// allocate at the same time heaps of their own, each reserving tens of megabytes of address
// space up front: under a limit on the address space, those reservations leave no room for
// the next thread's stack, and whether a thread starts would depend on timing.
void shareOneHeapAcrossThreads();

}  // namespace sys
