// How the system writes file paths and names programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

// The separator of the paths the system writes: '\' on Windows, '/' elsewhere.
char pathSeparator();

// Whether c separates path elements: '/' everywhere, and '\' too on Windows, where it is not
// a file-name character.
bool isPathSeparator(char c);

// Length of the volume prefix a path begins with: "C:", "\\host\share" or "\\.\device" on
// Windows; always 0 elsewhere, where paths have no volumes.
std::size_t volumeNameLength(std::string_view path);

// The file name of the program built as `stem` ("stem.exe" on Windows).
std::string executableName(std::string_view stem);

// Where a program installed by the system's packages keeps its log files, since its own
// folder belongs to the package manager and is written by nobody: "/var/log/<package>" for a
// program whose folder is a system one (under /usr but not /usr/local, /bin, /sbin) on Linux.
// Empty wherever the program's own folder is the place: every other folder, and Windows.
std::string packagedLogFolder(std::string_view programDirectory, std::string_view package);

}  // namespace sys
