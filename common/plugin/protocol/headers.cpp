/*
 * Looks up and changes the ordered map behind Headers, searching by string_view through its
 * transparent comparison, so an owned key is built only for a new entry.
 */
#include "common/plugin/protocol/headers.hpp"

namespace protocol {

void Headers::set(std::string_view key, std::string_view value) {
    auto it = map_.find(key);
    if (it == map_.end()) {
        map_.emplace(HeaderKey(key), std::vector<std::string>{std::string(value)});
    } else {
        it->second.assign(1, std::string(value));
    }
}

void Headers::add(std::string_view key, std::string_view value) {
    // One search finds the key or where it goes.
    auto it = map_.lower_bound(key);
    if (it == map_.end() || it->first != key) {
        it = map_.emplace_hint(it, HeaderKey(key), std::vector<std::string>{});
    }
    it->second.emplace_back(value);
}

std::string Headers::get(std::string_view key) const {
    auto it = map_.find(key);
    // A key can hold an empty list when the map was built from an initializer list.
    if (it == map_.end() || it->second.empty()) return {};
    return it->second.front();
}

const std::vector<std::string>* Headers::values(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

void Headers::erase(std::string_view key) {
    auto it = map_.find(key);
    // Erasing goes through the iterator because std::map gained erase by a foreign key type only
    // in C++23.
    if (it != map_.end()) map_.erase(it);
}

}  // namespace protocol
