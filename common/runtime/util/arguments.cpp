#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/util/path.hpp"
#include "common/runtime/util/util.hpp"

#ifdef _WIN32
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

// Needs <windows.h> before it.
#include <shellapi.h>
#endif

namespace util {
namespace {

std::mutex argsMutex;
bool argsSet = false;
std::vector<std::string> args;

// The argument list as the system keeps it, for when `main` handed none.
std::vector<std::string> systemArguments() {
    std::vector<std::string> list;
#ifdef _WIN32
    // Windows: the wide command line holds every character; argv is in the ANSI code page.
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) list.push_back(win32::fromWide(wide[i]));
        LocalFree(wide);
    }
#else
    // POSIX: the bytes the process was started with, NUL-separated.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        list.emplace_back(all, start, end - start);
        start = end + 1;
    }
#endif
    if (list.empty()) list.emplace_back();
    return list;
}

}  // namespace

void setArguments(int argc, char** argv) {
    std::lock_guard lock(argsMutex);
#ifdef _WIN32
    // Windows hands argv in the ANSI code page; the wide command line is the full truth.
    (void)argc;
    (void)argv;
    args = systemArguments();
#else
    args.assign(argv, argv + argc);
    if (args.empty()) args.emplace_back();
#endif
    argsSet = true;
}

const std::vector<std::string>& arguments() {
    std::lock_guard lock(argsMutex);
    if (!argsSet) {
        args = systemArguments();
        argsSet = true;
    }
    return args;
}

std::string programName() {
    return baseName(arguments().front());
}

std::string programDirectory() {
    return dirName(arguments().front());
}

}  // namespace util
