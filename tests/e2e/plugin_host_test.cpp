// The reference host agent driving the plugin, as the README's demo runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace e2e {
namespace {

// The file holds four lines but the host is asked for three events, so it has to stop the plugin
// by itself, with "delta" still unread or undelivered. Status 0 then stands for the host's whole
// course: start, delivery, shutdown request and the plugin's own clean exit.
TEST(PluginHost, RunsThePluginDeliversEventsAndStopsItCleanly) {
    PluginRun run(configWith("", "5ms"), "alpha\nbeta\ngamma\ndelta\n");
    run.start({"--plugin", PluginRun::pluginPath(), "--config",
               (run.dir() / "config.json").string(), "--events", "3"},
              PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
    const std::string out = run.stdoutText();
    // Every text is searched for in the whole output by itself, so their order is not checked
    // here. The event texts break off after the message because the creation time that follows
    // differs from run to run.
    for (const char* expected :
         {"event 1 | {\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":\"alpha\"",
          "event 2 | {\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":\"beta\"",
          "event 3 | {\"hostname\":\"localhost\",\"source\":\"Source\",\"message\":\"gamma\"",
          "log | ", "INFO   Received shutdown call, shutting down the plugin",
          "shutdown | 200 STOP NOW", "plugin exited with status 0"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
}

// --append-every writes to the events file the plugin reads, named on the command line or
// only in the configuration.
TEST(PluginHost, AppendsLinesThatAPluginInFollowModeDelivers) {
    // Empty `fileArgs` leave the host with nothing but the configuration to tell it which file to
    // append to.
    struct Case {
        const char* name;
        std::vector<std::string> fileArgs;
    };
    const Case cases[] = {
        {"--events-file", {"--events-file", "live.txt"}},
        {"configuration", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out by hand because configWith() always names events.txt and sets no "follow".
        // PluginRun creates just config.json and events.txt, so live.txt does not exist when the
        // host starts.
        PluginRun run(
            R"({"detector": {"malwareSource": "live.txt", "eventsDelay": "5ms", "follow": true}})",
            "");
        // "live.txt" can stay relative in both cases: start() makes the run's directory the
        // working directory.
        std::vector<std::string> args = {"--plugin",       PluginRun::pluginPath(),
                                         "--config",       (run.dir() / "config.json").string(),
                                         "--append-every", "10ms",
                                         "--events",       "3"};
        args.insert(args.end(), c.fileArgs.begin(), c.fileArgs.end());
        run.start(args, PluginRun::pluginHostPath());
        EXPECT_EQ(run.wait(), 0) << run.stdoutText() << run.stderrText();
        const std::string out = run.stdoutText();
        for (const char* expected :
             {"\"message\":\"appended event 1\"", "\"message\":\"appended event 3\"",
              "plugin exited with status 0"}) {
            EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
        }
    }
}

TEST(PluginHost, PassesOnThePluginsFailureStatusWithItsFailureLineEnded) {
    // The configuration file exists but does not parse, so the plugin fails while reading it and
    // no event is ever delivered.
    PluginRun run("{not json", "");
    run.start({"--plugin", PluginRun::pluginPath(), "--config",
               (run.dir() / "config.json").string(), "--logger", "none", "--after", "30s"},
              PluginRun::pluginHostPath());
    // The plugin's own status 1, not the 2 with which the host refuses bad arguments.
    EXPECT_EQ(run.wait(), 1);
    const std::string out = run.stdoutText();
    // The plugin ends its failure text without a line break, so the host has to add one before its
    // summary. The character just before "host | " shows whether it did.
    const size_t failure = out.find("Failed to execute application: reading config:");
    ASSERT_NE(failure, std::string::npos) << out;
    const size_t summary = out.find("host | 0 events received; plugin exited with status 1");
    ASSERT_NE(summary, std::string::npos) << out;
    EXPECT_LT(failure, summary);
    EXPECT_EQ(out[summary - 1], '\n') << out;
}

TEST(PluginHost, EventsFileWithoutAConfiguration) {
    // PluginRun still writes an empty config.json, but no argument names it; the events file given
    // on the command line is the one source of events.
    PluginRun run("", "first\nsecond\n");
    run.start({"--plugin", PluginRun::pluginPath(), "--events-file", "events.txt", "--events", "1",
               "--logger", "none"},
              PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 0) << run.stdoutText() << run.stderrText();
    EXPECT_NE(run.stdoutText().find("\"message\":\"first\""), std::string::npos)
        << run.stdoutText();
}

// Refused before anything starts: one line on standard error, nothing on standard output.
TEST(PluginHost, RefusalsBeforeStarting) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The lines are compared as beginnings, so the last one can stop where the system's own error
    // text starts. The count of 2 belongs to the events text below: "one" and "two" count, the
    // empty line ends the count, and "three" is not reached.
    const std::vector<Case> cases = {
        {{"--bogus"}, "plugin-host: unknown option --bogus (plugin-host --help shows the options)"},
        {{"--config", "config.json", "--events", "3"},
         "plugin-host: --events 3 can never be reached: the events file holds 2"},
        {{"--events-file", "missing.txt", "--events", "1"},
         "plugin-host: --events 1 can never be reached: open data file: open missing.txt: "},
    };
    for (const Case& c : cases) {
        PluginRun run(configWith(""), "one\ntwo\n\nthree\n");
        // With the plugin's path given in each case, a refusal cannot come from the search for the
        // plugin.
        std::vector<std::string> args = {"--plugin", PluginRun::pluginPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run.start(args, PluginRun::pluginHostPath());
        EXPECT_EQ(run.wait(), 2);
        const std::string err = run.stderrText();
        // rfind() from position 0 can match at the start alone, so this asks whether the error
        // output begins with the line.
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        // One line break in the whole text means that no usage text or second message follows the
        // refusal.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(run.stdoutText(), "");
    }
}

TEST(PluginHost, FindsThePluginInTheBuildTreeOrSaysWhereItLooked) {
    PluginRun found(configWith("", "5ms"), "one\n");
    // Without --plugin the host has to find the built plugin from where it stands itself.
    found.start({"--config", "config.json", "--events", "1"}, PluginRun::pluginHostPath());
    EXPECT_EQ(found.wait(), 0) << found.stdoutText() << found.stderrText();

    // A host alone in a folder finds nothing and names where it looked.
    PluginRun alone("", "");
    // The copy keeps its file name, with the platform's extension if there is one, and lies in a
    // directory that holds no plugin.
    const auto lonely = alone.dir() / std::filesystem::path(PluginRun::pluginHostPath()).filename();
    std::filesystem::copy_file(PluginRun::pluginHostPath(), lonely);
    alone.start({"--events", "1"}, lonely.string());
    EXPECT_EQ(alone.wait(), 2);
    const std::string err = alone.stderrText();
    // Just the start of the tried places is fixed, the host's own directory; what follows it may
    // change without breaking the test.
    EXPECT_NE(err.find("plugin-host: cannot find the plugin (tried " + alone.dir().string()),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("give its path with --plugin"), std::string::npos) << err;
}

TEST(PluginHost, HelpExplainsItself) {
    PluginRun run("", "");
    run.start({"--help"}, PluginRun::pluginHostPath());
    EXPECT_EQ(run.wait(), 0);
    EXPECT_NE(run.stdoutText().find("Usage: plugin-host [options]"), std::string::npos);
}

}  // namespace
}  // namespace e2e
