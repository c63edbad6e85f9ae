#include "platform/system/stdio.hpp"

namespace sys {

// The char8_t forms are UTF-8 on every system, unlike the char ones.
std::filesystem::path pathFromUTF8(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string pathToUTF8(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace sys
