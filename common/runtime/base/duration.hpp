#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace base {

// A signed count of nanoseconds, written and read in the text form "1h2m3.5s".
class Duration {
  public:
    static constexpr int64_t Nanosecond = 1;
    static constexpr int64_t Microsecond = 1000;
    static constexpr int64_t Millisecond = 1000 * Microsecond;
    static constexpr int64_t Second = 1000 * Millisecond;
    static constexpr int64_t Minute = 60 * Second;
    static constexpr int64_t Hour = 60 * Minute;

    constexpr Duration() = default;
    constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
    template <class Rep, class Period>
    constexpr Duration(std::chrono::duration<Rep, Period> d)
        : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

    constexpr int64_t count() const { return ns_; }
    constexpr std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns_); }
    constexpr auto operator<=>(const Duration&) const = default;

    // "0s", "1.5ms", "500ms", "10s", "1m30s", "1h0m0s", "-2µs".
    std::string String() const;

  private:
    int64_t ns_ = 0;
};

// Reads the text form: an optional sign, then number-unit pairs ("1.5h", "2h45m", "300ms");
// "0" alone is zero. Errors: "time: invalid duration \"x\"", "time: missing unit in duration
// \"x\"", "time: unknown unit \"u\" in duration \"x\"".
Result<Duration> parseDuration(std::string_view text);

}  // namespace base
