#pragma once

#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace plugin {

// The run function handed to the application shell. It ignores `args` and reads the
// process's full argument list itself.
base::Error run(const std::vector<std::string>& args);

}  // namespace plugin
