#include "common/runtime/util/path.hpp"

namespace util {
namespace {

// Paths are the one place where this code differs by platform: Windows accepts both
// separators and has volume prefixes, POSIX has neither.
#ifdef _WIN32
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif
constexpr char kSeparator = kWindowsPaths ? '\\' : '/';

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the volume prefix: "C:", "\\host\share" or "\\.\device"; 0 off Windows.
size_t volumeNameLength(std::string_view p) {
    if (!kWindowsPaths) return 0;
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
    if (p.size() < 3 || !isPathSeparator(p[0]) || !isPathSeparator(p[1]) || isPathSeparator(p[2])) {
        return 0;
    }
    // "\\.\name" and "\\?\name": the device element is the volume.
    const bool device = (p[2] == '.' || p[2] == '?') && (p.size() == 3 || isPathSeparator(p[3]));
    size_t i = device ? 4 : 2;
    if (i >= p.size()) return p.size();
    // Skip the host (or device) element, then for a share its share element.
    while (i < p.size() && !isPathSeparator(p[i])) ++i;
    if (device || i >= p.size()) return i;
    size_t j = i + 1;
    if (j >= p.size() || isPathSeparator(p[j])) return 0;  // "\\host\" has no share
    while (j < p.size() && !isPathSeparator(p[j])) ++j;
    return j;
}

std::string fromSlash(std::string s) {
    if (kWindowsPaths) {
        for (char& c : s) {
            if (c == '/') c = '\\';
        }
    }
    return s;
}

}  // namespace

bool isPathSeparator(char c) {
    return c == '/' || (kWindowsPaths && c == '\\');
}

std::string cleanPath(std::string_view original) {
    const size_t volLen = volumeNameLength(original);
    const std::string_view vol = original.substr(0, volLen);
    const std::string_view path = original.substr(volLen);
    if (path.empty()) {
        // A bare share keeps its form; a bare drive means its current directory.
        if (volLen > 1 && isPathSeparator(original[0]) && isPathSeparator(original[1])) {
            return fromSlash(std::string(original));
        }
        return fromSlash(std::string(original)) + ".";
    }
    const bool rooted = isPathSeparator(path[0]);
    const size_t n = path.size();
    std::string out;
    out.reserve(n + 1);
    size_t r = 0;
    size_t dotdot = 0;  // out[:dotdot] holds leading ".." elements that cannot go
    if (rooted) {
        out += kSeparator;
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        if (isPathSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || isPathSeparator(path[r + 1]))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' &&
                   (r + 2 == n || isPathSeparator(path[r + 2]))) {
            r += 2;
            if (out.size() > dotdot) {
                size_t w = out.size() - 1;
                while (w > dotdot && !isPathSeparator(out[w])) --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += kSeparator;
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += kSeparator;
            while (r < n && !isPathSeparator(path[r])) out += path[r++];
        }
    }
    if (out.empty()) out = ".";
    return fromSlash(std::string(vol)) + fromSlash(std::move(out));
}

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && isPathSeparator(path.back())) path.remove_suffix(1);
    path = path.substr(volumeNameLength(path));
    size_t i = path.size();
    while (i > 0 && !isPathSeparator(path[i - 1])) --i;
    path = path.substr(i);
    if (path.empty()) return std::string(1, kSeparator);
    return std::string(path);
}

std::string dirName(std::string_view path) {
    const size_t volLen = volumeNameLength(path);
    size_t i = path.size();
    while (i > volLen && !isPathSeparator(path[i - 1])) --i;
    std::string dir = cleanPath(path.substr(volLen, i - volLen));
    if (dir == "." && volLen > 2) return std::string(path.substr(0, volLen));
    return std::string(path.substr(0, volLen)) + dir;
}

}  // namespace util
