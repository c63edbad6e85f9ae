#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/base/io.hpp"
#include "platform/base/error.hpp"

namespace app::detail {

using Action = std::function<base::Error(const std::vector<std::string>& args)>;

struct Command {
    std::string name;
    std::vector<std::string> aliases;
    std::string usage;
    std::string argsUsage;
    std::string category;
    Action action;  // receives the arguments after the command name, flags removed
};

// A command-line application: two global flags (help/h, version/v), its commands plus the
// built-in "help" (alias "h"), and a default action.
struct Application {
    std::string name;
    std::string helpName;   // the program as it was invoked, for the usage lines
    std::string argsUsage;  // the default action's arguments, for its usage line
    std::vector<std::pair<std::string, std::string>> arguments;  // each argument and its meaning
    std::string usage;
    std::string version;
    std::string copyright;
    std::vector<Command> commands;
    Action action;  // receives the arguments left after the global flags
};

// Dispatches `args` (program path first): global flags up to the first non-flag, then the
// help flag, the version flag, a command named by the first remaining argument (letter case
// counts), else the default action. Help, version and usage errors are written to `out`.
base::Error runApplication(const Application& app, const std::vector<std::string>& args,
                           base::Writer& out);

}  // namespace app::detail
