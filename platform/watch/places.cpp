/*
 * Finds the folders where a followed file may turn up. One function walks from the path through
 * its symbolic links, noting a folder and a name at each step; the other lists the regular files
 * in those folders.
 */
#include <filesystem>
#include <system_error>

#include "platform/system/stdio.hpp"
#include "platform/watch/watch.hpp"

namespace watch {
namespace {

namespace fs = std::filesystem;

// A chain of links longer than this is taken as a loop.
constexpr int kMaxLinks = 8;

}  // namespace

std::vector<Place> placesOf(const std::string& path) {
    std::vector<Place> out;
    fs::path at = sys::pathFromUTF8(path);
    for (int i = 0; i <= kMaxLinks; ++i) {
        fs::path folder = at.parent_path();
        if (folder.empty()) folder = ".";
        const Place place{sys::pathToUTF8(folder), sys::pathToUTF8(at.filename())};
        bool known = false;
        // Links that lead back to a place already noted add nothing.
        for (const Place& p : out) known = known || p == place;
        if (!known) out.push_back(place);
        std::error_code ec;
        // A missing file ends the walk here, after its place was noted.
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
        fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        // A relative target counts from the link's folder: "b" read at "/x/a" leads to "/x/b".
        at = target.is_absolute() ? target : folder / target;
    }
    return out;
}

std::vector<std::string> filesBeside(const std::string& path) {
    std::vector<std::string> out;
    for (const Place& place : placesOf(path)) {
        // A folder that cannot be read is passed over, and the next one is still listed.
        std::error_code ec;
        for (fs::directory_iterator it(sys::pathFromUTF8(place.folder), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code typeErr;
            if (it->is_regular_file(typeErr)) out.push_back(sys::pathToUTF8(it->path()));
        }
    }
    return out;
}

}  // namespace watch
