/*
 * Gives the program its arguments as strings, either split from what the kernel keeps for the
 * process or copied from main's own array.
 */
#include "platform/system/arguments.hpp"

#include <fstream>
#include <iterator>

namespace sys {

std::vector<std::string> systemArguments() {
    // The bytes the process was started with, NUL-separated.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // A last argument without its NUL still counts. "a\0\0b\0" gives "a", "" and "b", so empty
        // arguments survive.
        if (end == std::string::npos) end = all.size();
        list.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return list;
}

std::vector<std::string> mainArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace sys
