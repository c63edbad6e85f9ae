/*
 * Answers path questions for systems with '/' as the sole separator and no volumes, and picks a
 * packaged program's log folder from where its own folder really lies.
 */
#include "platform/system/path.hpp"

#include <limits.h>
#include <stdlib.h>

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

std::string packagedLogFolder(std::string_view programDirectory, std::string_view package) {
    // Through links: /bin is /usr/bin on most systems, and a link elsewhere is not.
    std::string folder(programDirectory);
    char resolved[PATH_MAX];
    // A folder that cannot be resolved is judged by its path as given.
    if (::realpath(folder.c_str(), resolved) != nullptr) folder = resolved;
    const auto within = [&folder](std::string_view top) {
        // The match must end at an element: "/usr/bin" is within "/usr", "/usrlocal" is not.
        return folder.starts_with(top) &&
               (folder.size() == top.size() || folder[top.size()] == '/');
    };
    // Tested first, since "/usr" below would match it too.
    if (within("/usr/local")) return {};
    for (std::string_view top : {"/usr", "/bin", "/sbin"}) {
        if (within(top)) return "/var/log/" + std::string(package);
    }
    return {};
}

}  // namespace sys
