// The process's environment variables.
#pragma once

namespace sys {

// Sets a variable for this process and the children it starts.
void setEnvironment(const char* name, const char* value);

// Removes a variable of this process.
void unsetEnvironment(const char* name);

}  // namespace sys
