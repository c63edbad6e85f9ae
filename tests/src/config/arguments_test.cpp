/*
 * Checks how positional arguments fill the configuration. Each case passes a whole argument list
 * to backfillFromArguments and compares the four resulting fields. Index 1 gives the file, 3 the
 * server pipe, 4 the client pipe and 5 the logger pipe; a missing or empty one leaves the default.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/config/config.hpp"

namespace {

constexpr const char* kFile = "./malware-detection_agent_plugin_cfg.json";
constexpr const char* kServer = R"(\\.\pipe\CoreToMalware)";
constexpr const char* kClient = R"(\\.\pipe\MalwareToCore)";
constexpr const char* kLogger = R"(\\.\pipe\logger)";

// One argument list, program path included, and the four values it must produce.
struct Case {
    std::vector<std::string> args;
    std::string file, server, client, logger;
};

TEST(BackfillFromArguments, PositionsAndDefaults) {
    const Case cases[] = {
        {{"plugin.exe"}, kFile, kServer, kClient, kLogger},
        {{"plugin.exe", "cfg.json"}, "cfg.json", kServer, kClient, kLogger},
        {{"plugin.exe", "cfg.json", "ignored"}, "cfg.json", kServer, kClient, kLogger},
        {{"plugin.exe", "cfg.json", "ignored", "srv", "cli", "none", "extra"},
         "cfg.json",
         "srv",
         "cli",
         "none"},
        // Empty texts select the defaults; index 2 is never read.
        {{"plugin.exe", "", "x", "", "", ""}, kFile, kServer, kClient, kLogger},
        {{"plugin.exe", "", "", "srv"}, kFile, "srv", kClient, kLogger},
        {{"plugin.exe", "a", "", "", "cli"}, "a", kServer, "cli", kLogger},
        // Taken as they are: no trimming, no checks.
        {{"p", " c ", "", "pipe-without-prefix", "\\\\.\\pipe\\X", "NONE"},
         " c ",
         "pipe-without-prefix",
         "\\\\.\\pipe\\X",
         "NONE"},
        // Even without a program path.
        {{}, kFile, kServer, kClient, kLogger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A new object for every case, so no value from an earlier one can hide a field left
        // unset.
        config::PluginConfig conf;
        // The result converts to true on an error; no list here, not even the empty one, may cause
        // one.
        ASSERT_FALSE(config::backfillFromArguments(c.args, conf));
        EXPECT_EQ(conf.ConfigFile, c.file);
        EXPECT_EQ(conf.Pipes.Server, c.server);
        EXPECT_EQ(conf.Pipes.Client, c.client);
        EXPECT_EQ(conf.Pipes.LoggerPipe, c.logger);
    }
}

}  // namespace
