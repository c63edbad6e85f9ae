/*
 * Cleans paths and splits them into directory and last element, working on the text by the
 * system's separator and volume rules. cleanPath sets the volume name aside, rebuilds the rest
 * element by element and puts the volume back in front. dirName relies on it to tidy the part it
 * cuts off, while baseName does its own trimming.
 */
#include "common/runtime/util/path.hpp"

#include "platform/system/path.hpp"

namespace util {
namespace {

using sys::isPathSeparator;

// Separators become the system's own; a no-op where '/' is the only one.
std::string fromSlash(std::string s) {
    const char separator = sys::pathSeparator();
    for (char& c : s) {
        if (isPathSeparator(c)) c = separator;
    }
    return s;
}

}  // namespace

std::string cleanPath(std::string_view original) {
    const size_t volLen = sys::volumeNameLength(original);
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
        out += sys::pathSeparator();
        r = 1;
        // Guards the root: ".." cannot remove it, so "/.." gives "/".
        dotdot = 1;
    }
    while (r < n) {
        if (isPathSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || isPathSeparator(path[r + 1]))) {
            // A final dot ends up here, so the ".." test that follows can read path[r + 1] without
            // a bounds check.
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' &&
                   (r + 2 == n || isPathSeparator(path[r + 2]))) {
            r += 2;
            if (out.size() > dotdot) {
                // Cuts the last element together with the separator before it: when out is "a/b",
                // ".." leaves "a".
                size_t w = out.size() - 1;
                while (w > dotdot && !isPathSeparator(out[w])) --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += sys::pathSeparator();
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty()))
                out += sys::pathSeparator();
            while (r < n && !isPathSeparator(path[r])) out += path[r++];
        }
    }
    if (out.empty()) out = ".";
    return fromSlash(std::string(vol)) + fromSlash(std::move(out));
}

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && isPathSeparator(path.back())) path.remove_suffix(1);
    path = path.substr(sys::volumeNameLength(path));
    size_t i = path.size();
    while (i > 0 && !isPathSeparator(path[i - 1])) --i;
    path = path.substr(i);
    // The path was only separators, or a volume with nothing else after it.
    if (path.empty()) return std::string(1, sys::pathSeparator());
    return std::string(path);
}

std::string dirName(std::string_view path) {
    const size_t volLen = sys::volumeNameLength(path);
    size_t i = path.size();
    while (i > volLen && !isPathSeparator(path[i - 1])) --i;
    std::string dir = cleanPath(path.substr(volLen, i - volLen));
    // A share stays bare, but a drive, two characters long, gets the dot: "C:x" gives "C:.".
    if (dir == "." && volLen > 2) return std::string(path.substr(0, volLen));
    return std::string(path.substr(0, volLen)) + dir;
}

}  // namespace util
