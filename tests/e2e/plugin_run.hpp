// One plugin process for an end-to-end test: its own directory, configuration, events file
// and pipe names, with its standard output and error kept in files.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.hpp"

namespace e2e {

// The agent's shutdown request, as the plugin's default route takes it.
inline const std::string kShutdown =
    "POST /malware/shutdown HTTP/1.1\r\nHost: plugin\r\nContent-Length: 0\r\n\r\n";

class PluginRun {
  public:
    // A fresh directory holding `configJson` as config.json and `events` as events.txt.
    PluginRun(const std::string& configJson, const std::string& events);
    ~PluginRun();

    const std::filesystem::path& dir() const { return dir_; }
    std::string serverPipe, clientPipe, loggerPipe;

    // Starts `program` (the built plugin unless given) with the positional arguments.
    void start(std::vector<std::string> args = {}, std::string program = {});
    // Exit status, or -1 on the hang guard (the plugin is then killed).
    int wait();
    // The exit status when the plugin ends within `timeout`; empty while it runs.
    std::optional<int> endedWithin(std::chrono::milliseconds timeout);
    bool interrupt() { return child_->interrupt(); }
    // Ends the plugin at once, with no chance to clean up, and waits for it.
    void kill();
    long pid() const { return child_->pid(); }
    std::string stdoutText() const;
    std::string stderrText() const;

    static std::string pluginPath();
    static std::string pluginHostPath();
    // Positional arguments naming this run's files and pipes.
    std::vector<std::string> defaultArgs() const;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<process::Child> child_;
};

// A configuration reading events.txt at the given pace, with more JSON members added.
std::string configWith(const std::string& members, const std::string& eventsDelay = "20ms");

std::string readFile(const std::filesystem::path& path);

}  // namespace e2e
