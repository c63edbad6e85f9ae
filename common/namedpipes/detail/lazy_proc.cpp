/*
 * Looks up system procedures by name and keeps the address or the error for the life of the
 * LazyProc. find hands a failure back, while address, and cancelIoEx through it, ends the process,
 * so code that has an alternative must ask find first.
 */
#include "common/namedpipes/detail/lazy_proc.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/namedpipes/system_error.hpp"
#include "platform/win32/text.hpp"

namespace namedpipes::detail {

base::Error LazyProc::find() {
    // Other callers wait here until the lookup is over, so the fields can be read afterwards
    // without a lock. A failure is final too: it is not tried again.
    std::call_once(once_, [this] {
        HMODULE module = LoadLibraryExW(library_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            // Read first, because building the message can change the thread's last error.
            base::Error cause = lastError();
            err_ = base::wrapError(
                "Failed to load " + win32::fromWide(library_) + ": " + cause.message(), cause);
            return;
        }
        proc_ = GetProcAddress(module, name_);
        if (proc_ == nullptr) {
            base::Error cause = lastError();
            err_ = base::wrapError("Failed to find " + std::string(name_) + " procedure in " +
                                       win32::fromWide(library_) + ": " + cause.message(),
                                   cause);
        }
    });
    return err_;
}

FARPROC LazyProc::address() {
    if (base::Error err = find()) {
        std::fprintf(stderr, "fatal: %s\n", err.message().c_str());
        std::abort();
    }
    return proc_;
}

LazyProc& procCancelIoEx() {
    static LazyProc proc(L"kernel32.dll", "CancelIoEx");
    return proc;
}

BOOL cancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
    using Fn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);
    static const Fn fn = procCancelIoEx().as<Fn>();
    return fn(handle, overlapped);
}

}  // namespace namedpipes::detail
