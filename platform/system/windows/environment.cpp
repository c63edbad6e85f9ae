#include "platform/system/environment.hpp"

#include <cstdlib>

namespace sys {

void setEnvironment(const char* name, const char* value) {
    ::_putenv_s(name, value);
}

void unsetEnvironment(const char* name) {
    // An empty value removes the variable.
    ::_putenv_s(name, "");
}

}  // namespace sys
