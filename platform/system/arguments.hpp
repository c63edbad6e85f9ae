// The program's argument list, argument zero first.
#pragma once

#include <string>
#include <vector>

namespace sys {

// The list the system keeps for this process, in UTF-8; empty when it cannot be read.
std::vector<std::string> systemArguments();

// The list `main` was handed, as the program should see it: argv itself on POSIX; on Windows
// the system's list, since argv there is in the ANSI code page and loses characters.
std::vector<std::string> mainArguments(int argc, char** argv);

}  // namespace sys
