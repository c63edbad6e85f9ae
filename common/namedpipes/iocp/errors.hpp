// Errors of the completion-port back-end. The fixed ones are made once and returned as the
// same values, so callers compare them by identity (`err == errFileClosed()` or `err.is(...)`).
#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace namedpipes::iocp {

// "file has already been closed"
const base::Error& errFileClosed();
// "use of closed network connection"
const base::Error& errPipeListenerClosed();
// "pipe has been closed for write"
const base::Error& errPipeWriteClosed();

// "i/o timeout": a time-out, and temporary.
class timeoutError final : public base::ErrorValue {
  public:
    std::string message() const override { return "i/o timeout"; }
    bool timeout() const override { return true; }
    bool temporary() const override { return true; }
    const char* typeName() const override { return "*iocp.timeoutError"; }
};
// The one shared time-out error of this back-end.
const base::Error& errTimeout();

// A failed operation on a path: "open \\.\pipe\name: cause".
class PathError final : public base::ErrorValue {
  public:
    PathError(std::string op, std::string path, base::Error err)
        : Op(std::move(op)), Path(std::move(path)), Err(std::move(err)) {}
    std::string message() const override { return Op + " " + Path + ": " + Err.message(); }
    const base::Error* cause() const override { return Err ? &Err : nullptr; }
    bool timeout() const override { return Err.timeout(); }
    const char* typeName() const override { return "*iocp.PathError"; }

    std::string Op;
    std::string Path;
    base::Error Err;
};
base::Error pathError(std::string op, std::string path, base::Error err);

// An SDDL text the system refused: "convert D:bad: The parameter is incorrect."
class SddlConversionError final : public base::ErrorValue {
  public:
    SddlConversionError(std::string sddl, base::Error err)
        : Sddl(std::move(sddl)), Err(std::move(err)) {}
    std::string message() const override { return "convert " + Sddl + ": " + Err.message(); }
    const base::Error* cause() const override { return Err ? &Err : nullptr; }
    const char* typeName() const override { return "*iocp.SddlConversionError"; }

    std::string Sddl;
    base::Error Err;
};

}  // namespace namedpipes::iocp
