/*
 * Converts moments to local civil time, and switches the zone through TZ, which tzset then reads
 * again.
 */
#include "platform/system/time_zone.hpp"

#include <cstdlib>

namespace sys {

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

void setTimeZone(const char* tz) {
    if (tz) {
        ::setenv("TZ", tz, 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace sys
