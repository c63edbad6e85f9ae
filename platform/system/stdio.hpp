// The C runtime's files and standard streams.
#pragma once

#include <cstdio>
#include <string>

namespace sys {

// Opens a file by its UTF-8 path (fopen modes); nullptr on failure, with the runtime's error
// kept for win32::fileErrorText.
std::FILE* openFile(const std::string& path, const char* mode);

// Records the error a failed open of a name the system refuses (one holding a NUL) would
// leave, for win32::fileErrorText.
void setInvalidNameError();

// Makes standard output and error carry exact bytes: Windows would otherwise write CR before
// each LF.
void setBinaryStandardStreams();

// Flushes standard output and closes its descriptor, so that a reader sees the end of the
// stream; false on failure, with errno set.
bool closeStandardOutput();

}  // namespace sys
