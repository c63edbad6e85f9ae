// Files by their UTF-8 names, and the standard streams.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

// Opens a file by its UTF-8 path (fopen modes); nullptr on failure, with the runtime's error
// kept for win32::fileErrorText.
std::FILE* openFile(const std::string& path, const char* mode);

// The path a UTF-8 name stands for, for std::filesystem and the file streams: a narrow name
// would be read in the ANSI code page on Windows.
std::filesystem::path pathFromUTF8(std::string_view name);
// The path's name in UTF-8, which the narrow string() of a path is not on Windows.
std::string pathToUTF8(const std::filesystem::path& path);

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
