// Test hooks of the Linux emulation. Never used by the product.
#pragma once

#include <string>

namespace win32::posix::testing {

// Makes GetProcAddress fail with ERROR_PROC_NOT_FOUND for this procedure name (for example
// "CancelIoEx"), in every module, until clearProcedureFailures.
void failProcedure(const std::string& name);
void clearProcedureFailures();

// Points the pipe namespace (\\.\pipe\NAME) at another directory. Affects names mapped after the
// call; returns the previous directory.
std::string setPipeNamespaceDirectory(const std::string& directory);

// The socket file a pipe name maps to, or empty text for a malformed name.
std::string pipeSocketPath(const std::wstring& name);

// The Windows error code the emulation gives for a failed system call's errno value.
unsigned long errorOfErrno(int err);

}  // namespace win32::posix::testing
