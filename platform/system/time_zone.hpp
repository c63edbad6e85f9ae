// The process's local time zone.
#pragma once

#include <ctime>

namespace sys {

// The civil time of a moment in the process's local zone.
std::tm localTime(std::time_t t);

// Sets the process's local zone from a TZ text, or back to the system's zone for nullptr,
// and has the C runtime read it again.
void setTimeZone(const char* tz);

}  // namespace sys
