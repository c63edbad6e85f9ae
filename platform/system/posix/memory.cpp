/*
 * Limits malloc to a single arena where the C library offers M_ARENA_MAX.
 */
#include "platform/system/memory.hpp"

#include <malloc.h>

namespace sys {

void shareOneHeapAcrossThreads() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace sys
