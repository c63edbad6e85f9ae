#include "platform/system/time_zone.hpp"

#include <cstdlib>

namespace sys {

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

void setTimeZone(const char* tz) {
    // An empty value removes the variable.
    ::_putenv_s("TZ", tz ? tz : "");
    ::_tzset();
}

}  // namespace sys
