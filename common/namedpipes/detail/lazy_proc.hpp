// Procedures looked up by name on first use, from a library in the system directory, so the
// program still loads on systems that lack them.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/error.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::detail {

class LazyProc {
  public:
    // Records the names only; nothing is loaded until `find` or `address`.
    LazyProc(const wchar_t* library, const char* name) : library_(library), name_(name) {}
    LazyProc(const LazyProc&) = delete;
    LazyProc& operator=(const LazyProc&) = delete;

    // Loads the library and looks the procedure up, once; the error when either fails.
    base::Error find();
    // The procedure's address; stops the process when it cannot be found, since the caller
    // has no way on without it.
    FARPROC address();
    const char* name() const { return name_; }

    template <class Fn>
    Fn as() {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(address()));
    }

  private:
    const wchar_t* library_;
    const char* name_;
    std::once_flag once_;
    FARPROC proc_ = nullptr;
    base::Error err_;
};

// "CancelIoEx" in "kernel32.dll": present on every current system; its absence selects the
// event back-end.
LazyProc& procCancelIoEx();
// Calls "CancelIoEx"; stops the process when the system has none.
BOOL cancelIoEx(HANDLE handle, LPOVERLAPPED overlapped);

}  // namespace namedpipes::detail
