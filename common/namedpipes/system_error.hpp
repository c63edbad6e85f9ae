// Windows system error codes as error values, shared by both pipe back-ends.
#pragma once

#include <string>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes {

// A Win32 error code with the system's text for it ("All pipe instances are busy.").
class SystemError final : public base::ErrorValue {
  public:
    explicit SystemError(DWORD code);
    SystemError(DWORD code, std::string text) : code_(code), text_(std::move(text)) {}
    DWORD code() const { return code_; }
    std::string message() const override { return text_; }
    // A client that connected and left before its instance took it (ERROR_NO_DATA) fails
    // one accept, not the listener: the next accept is served normally.
    bool temporary() const override { return code_ == ERROR_NO_DATA; }
    const char* typeName() const override { return "namedpipes.SystemError"; }

  private:
    DWORD code_;
    std::string text_;
};

// The error for a code. ERROR_IO_PENDING and ERROR_INVALID_PARAMETER are preallocated values,
// so issuing an operation allocates nothing and callers may compare them by identity.
base::Error systemError(DWORD code);
// The calling thread's last error, with what the system said about it beyond its code in
// parentheses after its text; a failure that left the code 0 is the invalid-argument error.
base::Error lastError();
// The preallocated ERROR_IO_PENDING value.
const base::Error& errIoPending();
// The invalid-argument error (ERROR_INVALID_PARAMETER), one value.
const base::Error& errInvalidArgument();
// The code of the first system error in the chain, or 0 when there is none.
DWORD errorCode(const base::Error& err);
// The system ran short of descriptors, memory or disk: the same call may succeed later.
bool shortOfResources(const base::Error& err);

}  // namespace namedpipes
