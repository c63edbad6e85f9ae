#include "platform/system/arguments.hpp"

#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

// Needs <windows.h> before it.
#include <shellapi.h>

namespace sys {

std::vector<std::string> systemArguments() {
    // The wide command line holds every character; argv is in the ANSI code page.
    std::vector<std::string> list;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) list.push_back(win32::fromWide(wide[i]));
        LocalFree(wide);
    }
    return list;
}

std::vector<std::string> mainArguments(int, char**) {
    return systemArguments();
}

}  // namespace sys
