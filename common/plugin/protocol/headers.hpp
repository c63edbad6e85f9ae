#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

using HeaderKey = std::string;

// Header names the plugin protocol writes.
inline constexpr std::string_view HeaderContentType = "Content-Type";
inline constexpr std::string_view HeaderErrorCode = "Velmora-Plugin-Error-Code";
inline constexpr std::string_view HeaderBrokerPath = "Velmora-Plugin-Broker-Path";
inline constexpr std::string_view HeaderPersistData = "Velmora-Plugin-Persist-Data";
inline constexpr std::string_view HeaderRequestID = "X-Request-Id";
inline constexpr std::string_view HeaderUserAgent = "User-Agent";

inline constexpr std::string_view ContentTypeJSON = "text/json";
inline constexpr std::string_view ContentTypeText = "text/plain";

// The header fields of a request or response: each key holds a list of values. Keys are
// compared exactly, case included, and iterate in ascending bytewise order.
class Headers {
  public:
    using Map = std::map<HeaderKey, std::vector<std::string>, std::less<>>;

    Headers() = default;
    Headers(std::initializer_list<Map::value_type> entries) : map_(entries) {}

    // Puts a list of exactly `value` under `key`, replacing whatever the key held.
    void set(std::string_view key, std::string_view value);
    // Appends `value` to the list under `key`.
    void add(std::string_view key, std::string_view value);
    // The first value under `key`, or empty text.
    std::string get(std::string_view key) const;
    // The values under `key`, or nullptr when the key is absent.
    const std::vector<std::string>* values(std::string_view key) const;
    bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }
    void erase(std::string_view key);

    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    Map::const_iterator begin() const { return map_.begin(); }
    Map::const_iterator end() const { return map_.end(); }
    const Map& map() const { return map_; }

    friend bool operator==(const Headers&, const Headers&) = default;

  private:
    Map map_;
};

}  // namespace protocol
