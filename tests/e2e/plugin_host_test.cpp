// The reference host agent driving the plugin, as the README's demo runs it.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/fake_agent.hpp"
#include "tests/e2e/plugin_run.hpp"

namespace e2e {
namespace {

TEST(PluginHost, RunsThePluginDeliversEventsAndStopsItCleanly) {
    PluginRun run(configWith("", "5ms"), "alpha\nbeta\ngamma\ndelta\n");
    run.start({"--plugin", PluginRun::pluginPath(), "--config", (run.dir() / "config.json").string(),
               "--events", "3"},
              PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
    const std::string out = run.stdoutText();
    for (const char* expected :
         {"event 1 | {\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":\"alpha\"",
          "event 2 | {\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":\"beta\"",
          "event 3 | {\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":\"gamma\"",
          "log | ", "INFO   Received shutdown call, shutting down the plugin", "shutdown | 200 STOP NOW",
          "plugin exited with status 0"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
}

TEST(PluginHost, AppendsLinesThatAPluginInFollowModeDelivers) {
    PluginRun run(
        R"({"detector": {"malwareSource": "events.txt", "eventsDelay": "5ms", "follow": true}})",
        "");
    run.start({"--plugin", PluginRun::pluginPath(), "--config",
               (run.dir() / "config.json").string(), "--append-every", "10ms", "--events-file",
               (run.dir() / "events.txt").string(), "--events", "3"},
              PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
    const std::string out = run.stdoutText();
    for (const char* expected :
         {"\"message\":\"appended event 1\"", "\"message\":\"appended event 3\"",
          "plugin exited with status 0"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
}

TEST(PluginHost, PassesOnThePluginsFailureStatus) {
    PluginRun run("{not json", "");
    run.start({"--plugin", PluginRun::pluginPath(), "--config", (run.dir() / "config.json").string(),
               "--logger", "none", "--after", "30s"},
              PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.stdoutText().find("plugin exited with status 1"), std::string::npos)
        << run.stdoutText();
}

TEST(PluginHost, HelpExplainsItself) {
    PluginRun run("", "");
    run.start({"--help"}, PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 0);
    EXPECT_NE(run.stdoutText().find("Usage: plugin-host [options]"), std::string::npos);
}

}  // namespace
}  // namespace e2e
