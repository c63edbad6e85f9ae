#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Stores the process's argument list; `main` calls it first thing.
void setArguments(int argc, char** argv);

// The process's full argument list, UTF-8, the program path first. Falls back to what the
// system reports when `setArguments` was not called.
const std::vector<std::string>& arguments();

// The computer's host name, or `fallback` when it cannot be obtained. A name once obtained
// is kept for the life of the process; a failed lookup is tried again next time.
std::string Hostname(std::string_view fallback);

// The last element of the program path (argument 0), e.g. "malware-detection-plugin.exe".
std::string programName();

// The directory of the program path, cleaned; "." when the path has none.
std::string programDirectory();

}  // namespace util
