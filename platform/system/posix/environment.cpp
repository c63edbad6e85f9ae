/*
 * Sets and removes variables of the process's environment, replacing a value already there.
 */
#include "platform/system/environment.hpp"

#include <cstdlib>

namespace sys {

void setEnvironment(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void unsetEnvironment(const char* name) {
    ::unsetenv(name);
}

}  // namespace sys
