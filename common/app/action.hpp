#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace app {

// The run function: called with the arguments left after the shell's own flags.
using Execute = std::function<base::Error(const std::vector<std::string>& args)>;

// Runs the command line of this process: the help and version flags, the "Version" and
// "help" commands, otherwise `run`. Returns what the chosen action returns.
base::Error Create(Execute run);

}  // namespace app
