#include "platform/system/path.hpp"

namespace sys {
namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

char pathSeparator() {
    return '\\';
}

bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

std::size_t volumeNameLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
    if (p.size() < 3 || !isPathSeparator(p[0]) || !isPathSeparator(p[1]) || isPathSeparator(p[2])) {
        return 0;
    }
    // "\\.\name" and "\\?\name": the device element is the volume.
    const bool device = (p[2] == '.' || p[2] == '?') && (p.size() == 3 || isPathSeparator(p[3]));
    std::size_t i = device ? 4 : 2;
    if (i >= p.size()) return p.size();
    // Skip the host (or device) element, then for a share its share element.
    while (i < p.size() && !isPathSeparator(p[i])) ++i;
    if (device || i >= p.size()) return i;
    std::size_t j = i + 1;
    if (j >= p.size() || isPathSeparator(p[j])) return 0;  // "\\host\" has no share
    while (j < p.size() && !isPathSeparator(p[j])) ++j;
    return j;
}

std::string executableName(std::string_view stem) {
    return std::string(stem) + ".exe";
}

std::string packagedLogFolder(std::string_view, std::string_view) {
    return {};
}

}  // namespace sys
