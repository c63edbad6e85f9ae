/*
 * Fills the configuration file path and the three pipe names from positional arguments, using a
 * built-in default where one is absent or empty. Each setting gets a small filler function, and
 * the fillers run in order until one returns an error.
 */
#include <utility>

#include "common/runtime/base/format.hpp"
#include "src/config/config.hpp"

namespace config {
namespace {

constexpr const char* kDefaultConfigFile = "./malware-detection_agent_plugin_cfg.json";
constexpr const char* kDefaultClientPipe = R"(\\.\pipe\MalwareToCore)";
constexpr const char* kDefaultServerPipe = R"(\\.\pipe\CoreToMalware)";
constexpr const char* kDefaultLoggerPipe = R"(\\.\pipe\logger)";

// Takes argument `index` as it is when present and not empty, else `def`.
Filler fillArgument(size_t index, std::string def, std::string& target) {
    // Holds `target` by reference, so the configuration must outlive the filler.
    return [index, def = std::move(def), &target](const std::vector<std::string>& args) {
        target = index < args.size() && !args[index].empty() ? args[index] : def;
        return base::Error();
    };
}

}  // namespace

base::Error backfillFromArguments(const std::vector<std::string>& args, PluginConfig& conf) {
    // With four arguments, index 3 names the server pipe while 4 and 5 fall back to defaults.
    const Filler fillers[] = {
        fillArgument(1, kDefaultConfigFile, conf.ConfigFile),
        fillArgument(4, kDefaultClientPipe, conf.Pipes.Client),
        fillArgument(3, kDefaultServerPipe, conf.Pipes.Server),
        fillArgument(5, kDefaultLoggerPipe, conf.Pipes.LoggerPipe),
    };
    for (const Filler& fill : fillers) {
        if (auto err = fill(args)) return base::errorf("arguments fill: %w", err);
    }
    return {};
}

}  // namespace config
