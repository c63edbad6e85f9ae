#pragma once

#include <cstdio>
#include <string>

namespace pluginhost {

// Checks a configuration file without starting anything and prints one line per finding:
// unknown keys (the plugin ignores them), keys that are read but unused, values the plugin
// refuses or replaces, and an events file that cannot be read. Returns 0 when the plugin
// would run with it, else 1.
int checkConfig(const std::string& path, std::FILE* out);

}  // namespace pluginhost
