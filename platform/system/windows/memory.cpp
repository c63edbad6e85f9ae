#include "platform/system/memory.hpp"

namespace sys {

// The process heap is one heap already; threads have no reservations of their own.
void shareOneHeapAcrossThreads() {}

}  // namespace sys
