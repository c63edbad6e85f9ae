// Test hooks of the Linux emulation. Never used by the product.
#pragma once

#include <chrono>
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

// Listens on the abstract name where a server of this emulation at `socketPath` would take
// opens (byte pipes), for the file's key now: a stand-in that shows whether a client asks there.
// The listening descriptor, or -1.
int listenWhereOpensAreAsked(const std::string& socketPath);

// Waits until no closed connection waits for its peer to close (the close drain), up to
// `limit`; false when one still waits then.
bool drainsSettle(std::chrono::milliseconds limit);

// The Windows error code the emulation gives for a failed system call's errno value.
unsigned long errorOfErrno(int err);

}  // namespace win32::posix::testing
