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

}  // namespace sys
