#include <cstdlib>
#include <cstring>

#include "platform/win32/posix/detail/errors.hpp"

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // Only fixed memory exists here; a movable handle would be a pointer too.
    void* p = std::malloc(uBytes == 0 ? 1 : uBytes);
    if (p == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (uFlags & LMEM_ZEROINIT) std::memset(p, 0, uBytes);
    return p;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

}  // extern "C"
