#pragma once

#include <cstdio>
#include <string>

namespace pluginhost {

// Checks a configuration file without starting anything and prints one line per finding:
// unknown keys (the plugin ignores them), keys that are read but unused, values the plugin
// refuses or replaces, and an events file the plugin would stand by or wait for. The verdict
// is the plugin's own reading of the file: "would run", "would run, with warnings" or "would
// not run". Returns 0 when the plugin would run with it, else 1.
int checkConfig(const std::string& path, std::FILE* out);

}  // namespace pluginhost
