#include "platform/system/path.hpp"

namespace sys {

char pathSeparator() {
    return '/';
}

bool isPathSeparator(char c) {
    return c == '/';
}

std::size_t volumeNameLength(std::string_view) {
    return 0;
}

std::string executableName(std::string_view stem) {
    return std::string(stem);
}

}  // namespace sys
