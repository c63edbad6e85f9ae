// The files plugin-host works out before it starts the plugin: the program, the
// configuration it is given and the events that configuration names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.hpp"

namespace pluginhost {

// The plugin program when --plugin is not given: beside plugin-host (an installation or a
// release folder), then where the build tree that built plugin-host puts it. The error
// names every place tried.
base::Result<std::string> findPlugin(const std::string& hostDirectory);

// A folder of plugin-host's own in the temporary folder, for the files it hands the plugin:
// always a new one (never a path that exists already, which another user could have
// planted), readable by its owner only, removed with its content.
class WorkFolder {
  public:
    WorkFolder() = default;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    base::Error create(long pid);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes `base` (empty: no file, every key at its default) with its events file replaced by
// `eventsFile` to `target`.
base::Error writeConfig(const std::string& base, const std::string& eventsFile,
                        const std::filesystem::path& target);

// How many events the plugin will send with this configuration file (empty: the plugin's
// default file): the lines of its events file up to the first empty one; none when the
// plugin refuses the configuration (it says why itself) or follows the file as it grows. The error:
// the events file cannot be read.
base::Result<std::optional<long>> countEvents(const std::string& configPath);

// The events file the plugin reads with this configuration file (empty: the plugin's
// default file). The error: the plugin would refuse the configuration.
base::Result<std::string> eventsFileOf(const std::string& configPath);

}  // namespace pluginhost
