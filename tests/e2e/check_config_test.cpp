// plugin-host --check-config against the plugin itself: for each configuration, the verdict of
// the check and what a real plugin process does with the same file agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tools/plugin-host/check_config.hpp"

namespace e2e {
using testsupport::askPlugin;
using testsupport::FakeAgent;
namespace {

namespace fs = std::filesystem;

// A path as a JSON string.
std::string jsonText(const fs::path& path) {
    // Only backslash and quote are escaped, so C:\run becomes "C:\\run", surrounding quotes
    // included.
    std::string out = "\"";
    for (char c : path.string())
        out += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// Gives checkConfig a temporary stream to print to and returns the printed text; its return value
// plays no part here.
std::string checkFile(const fs::path& path) {
    std::FILE* out = std::tmpfile();
    pluginhost::checkConfig(path.string(), out);
    // Goes back to the start, and also makes the switch from writing to reading that a shared
    // stream requires.
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    return text;
}

struct Case {
    std::string name;
    // The configuration; @DIR@ stands for the run's folder as a JSON string's content.
    std::string json;
    // Also selects the branch below: "would not run" expects the process to refuse the file, other
    // verdicts expect it to start and shut down normally.
    std::string verdict;
    // What the check says, and what the running plugin writes on its logger pipe.
    std::string finding;
    // Left empty, it skips the wait for a record, as for level "Error", where the awaited INFO
    // text would not come.
    std::string record;
    // Whether the running plugin writes INFO records (the level it took from the file).
    bool infoRecords = true;
};

TEST(CheckConfigAgreesWithThePlugin, OnEveryConfiguration) {
    const std::string events = R"("malwareSource": "@DIR@/events.txt", "eventsDelay": "20ms")";
    // The two level rows differ on purpose: "Error" is accepted in another case and silences INFO,
    // while " error " draws a warning and INFO records still appear.
    const std::vector<Case> cases = {
        {"plain", "{\"detector\": {" + events + "}}", "would run (0 errors, 0 warnings)",
         "1 events", "there are no events, stand by mode"},
        {"level with blanks inside the quotes",
         "{\"detector\": {" + events + "}, \"logLevel\": \" error \"}", "would run, with warnings",
         R"("logLevel": " error " is not a level name)", "Processor:"},
        {"level in another letter case",
         "{\"detector\": {" + events + "}, \"logLevel\": \"Error\"}",
         "would run (0 errors, 0 warnings)", "1 events", "", false},
        {"unknown key", "{\"detector\": {" + events + "}, \"detectr\": {}}",
         "would run, with warnings", R"(unknown key "detectr")", "stand by mode"},
        {"missing events file", R"({"detector": {"malwareSource": "@DIR@/no-such-events.txt"}})",
         "would run, with warnings", "the plugin sends no events and stands by",
         "Malware detector: unable to read events file"},
        {"follow mode, events file not there yet",
         R"({"detector": {"malwareSource": "@DIR@/later.txt", "follow": true}})",
         "would run, with warnings", "does not exist yet: the plugin waits for it",
         "waiting for the events file to appear"},
        {"follow mode, no folder for the events file",
         R"({"detector": {"malwareSource": "@DIR@/no-folder/later.txt", "follow": true}})",
         "would run, with warnings", "its folder does not exist yet",
         "waiting for the events file to appear"},
        {"duration without a unit", "{\"detector\": {" + events + "}, \"shutdownTimeout\": 10}",
         "would not run", R"(time: missing unit in duration "10")", ""},
        {"events delay of zero", R"({"detector": {"eventsDelay": "0s"}})", "would not run",
         "invalid events delay 0s", ""},
        {"text for the boolean",
         "{\"detector\": {" + events + "}, \"EnableSecDescOnNamedPipe\": \"yes\"}", "would not run",
         "must be true or false", ""},
        {"syntax error", "{\"detector\": {", "would not run", "the plugin refuses it: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "{}" is only a first configuration; the case's own text replaces it below, once the
        // run's folder is known.
        PluginRun run("{}", "one event\n");
        std::string json = c.json;
        // Strips the outer quotes, since the marker already stands inside a JSON string.
        const std::string dir = jsonText(run.dir()).substr(1, jsonText(run.dir()).size() - 2);
        for (size_t at; (at = json.find("@DIR@")) != std::string::npos;) json.replace(at, 5, dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the check and the plugin read it.
        std::ofstream(run.dir() / "config.json", std::ios::binary | std::ios::trunc) << json;

        const std::string checked = checkFile(run.dir() / "config.json");
        EXPECT_NE(checked.find(": " + c.verdict), std::string::npos) << checked;
        EXPECT_NE(checked.find(c.finding), std::string::npos) << checked;

        // Set up before the plugin starts, so that the agent is there for its first log records.
        FakeAgent agent(run.clientPipe, run.loggerPipe);
        run.start(run.defaultArgs());
        if (c.verdict == "would not run") {
            // A refused configuration ends the process by itself with status 1, so no shutdown
            // request is sent.
            EXPECT_EQ(run.wait(), 1);
            // Searching backwards from position 0 can match only at the start, so the message must
            // open the output.
            EXPECT_EQ(run.stdoutText().rfind("Failed to execute application: reading config: ", 0),
                      0u)
                << run.stdoutText();
            continue;
        }
        if (!c.record.empty()) {
            // Waiting comes before the shutdown request, which could otherwise end the plugin
            // before it writes the record.
            EXPECT_TRUE(agent.waitForLog(c.record)) << c.record;
        }
        EXPECT_NE(askPlugin(run.serverPipe, kShutdown).find("STOP NOW"), std::string::npos);
        EXPECT_EQ(run.wait(), 0) << run.stdoutText();
        // Lines are examined only after the process has exited, so a missing INFO record is not
        // merely one still to be written.
        bool info = false;
        for (const std::string& line : agent.logLines())
            info = info || line.find(" INFO ") != std::string::npos;
        EXPECT_EQ(info, c.infoRecords);
    }
}

}  // namespace
}  // namespace e2e
