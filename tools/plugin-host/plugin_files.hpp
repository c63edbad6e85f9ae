// The files plugin-host works out before it starts the plugin: the program, the
// configuration it is given and the events that configuration names.
#pragma once

#include <optional>
#include <string>

#include "common/runtime/base/result.hpp"

namespace pluginhost {

// The plugin program when --plugin is not given: beside plugin-host (an installation or a
// release folder), then where the build tree that built plugin-host puts it. The error
// names every place tried.
base::Result<std::string> findPlugin(const std::string& hostDirectory);

// A configuration file that plugin-host wrote and removes again.
class TemporaryConfig {
  public:
    TemporaryConfig() = default;
    TemporaryConfig(const TemporaryConfig&) = delete;
    TemporaryConfig& operator=(const TemporaryConfig&) = delete;
    ~TemporaryConfig();

    // Writes `base` (empty: no file, every key at its default) with its events file replaced
    // by `eventsFile`, to a file of its own in the temporary folder.
    base::Error write(const std::string& base, const std::string& eventsFile, long pid);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// How many events the plugin will send with this configuration file (empty: the plugin's
// default file): the lines of its events file up to the first empty one; none when the
// plugin refuses the configuration (it says why itself). The error: the events file cannot
// be read.
base::Result<std::optional<long>> countEvents(const std::string& configPath);

}  // namespace pluginhost
