// Follow mode with the real plugin and real files: lines appended, the file truncated, rotated
// and created late, and the position kept across a clean stop and a kill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/platform_skips.hpp"

namespace e2e {
using testsupport::askPlugin;
using testsupport::FakeAgent;
namespace {

namespace fs = std::filesystem;

std::string followConfig(const std::string& more = "", const std::string& delay = "1ms") {
    std::string json = R"({"detector": {"malwareSource": "events.txt", "eventsDelay": ")" + delay +
                       R"(", "follow": true, "stateFile": "events.state"})";
    if (!more.empty()) json += ", " + more;
    return json + "}";
}

void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// The "message" of every event request, in arrival order.
std::vector<std::string> messagesOf(const FakeAgent& agent) {
    std::vector<std::string> out;
    for (const std::string& raw : agent.requests()) {
        const std::string from = "\"message\":\"";
        const size_t at = raw.find(from);
        const size_t end = raw.find("\",\"createdAt\"", at);
        out.push_back(at == std::string::npos || end == std::string::npos
                          ? "<no message>"
                          : raw.substr(at + from.size(), end - at - from.size()));
    }
    return out;
}

std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

std::vector<std::string> numberedList(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
    return out;
}

void stop(PluginRun& run) {
    askPlugin(run.serverPipe, kShutdown);
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
}

TEST(Follow, AppendedLinesArriveInOrderOnceEachAndAPartialLineWaitsForItsLineFeed) {
    PluginRun run(followConfig(), "a\nb\n");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(2));
    append(run.dir() / "events.txt", "c\r\nd");
    ASSERT_TRUE(agent.waitForRequests(3));
    // The rest of "d" and an empty line, which in a followed file is no end.
    append(run.dir() / "events.txt", "ef\n\n\r\ng\n");
    ASSERT_TRUE(agent.waitForRequests(5));
    stop(run);
    EXPECT_EQ(messagesOf(agent), (std::vector<std::string>{"a", "b", "c", "def", "g"}));
    EXPECT_EQ(agent.logText().find("ERROR  file scan"), std::string::npos) << agent.logText();
}

TEST(Follow, ATruncatedFileIsReadAgainFromItsStart) {
    PluginRun run(followConfig(), "first line\nsecond line\n");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(2));
    std::ofstream(run.dir() / "events.txt", std::ios::binary | std::ios::trunc) << "x\n";
    ASSERT_TRUE(agent.waitForRequests(3));
    ASSERT_TRUE(agent.waitForLog("Malware detector: events file truncated"));
    stop(run);
    EXPECT_EQ(messagesOf(agent), (std::vector<std::string>{"first line", "second line", "x"}));
}

TEST(Follow, RotationByRenameWhileLinesAreAppendedLosesAndRepeatsNothing) {
    PluginRun run(followConfig(), "line 1\n");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(1));
    const fs::path events = run.dir() / "events.txt";
    // A writer that reopens the file for each line and rotates it every 100 lines, each time
    // while the plugin is still a few lines behind in the file being renamed.
    for (int i = 2; i <= 500; ++i) {
        append(events, "line " + std::to_string(i) + "\n");
        if (i % 100 == 0) {
            ASSERT_TRUE(agent.waitForRequests(static_cast<size_t>(i - 5)));
            fs::rename(events, run.dir() / ("events.txt." + std::to_string(i)));
        }
    }
    ASSERT_TRUE(agent.waitForRequests(500)) << agent.requests().size();
    ASSERT_TRUE(agent.waitForLog("Malware detector: events file replaced, following the new file"));
    stop(run);
    EXPECT_EQ(messagesOf(agent), numberedList(1, 500));
}

TEST(Follow, AFileThatAppearsAfterTheStartIsWaitedFor) {
    PluginRun run(followConfig(), "");
    fs::remove(run.dir() / "events.txt");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("Malware detector: waiting for the events file to appear"));
    append(run.dir() / "events.txt", "late\n");
    ASSERT_TRUE(agent.waitForRequests(1));
    stop(run);
    EXPECT_EQ(messagesOf(agent), (std::vector<std::string>{"late"}));
}

TEST(Follow, BadInputGetsARecordAndNothingElseIsLost) {
    PluginRun run(followConfig(), "a\n" + std::string(70000, 'x') + "\nb\n");
    std::ofstream(run.dir() / "events.state", std::ios::binary) << "not a position";
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(2));
    stop(run);
    EXPECT_EQ(messagesOf(agent), (std::vector<std::string>{"a", "b"}));
    const std::string log = agent.logText();
    EXPECT_NE(log.find("not a position Malware detector: state file unusable, reading the "
                       "events file from its start"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR  file scan: line at offset 2 is longer than 65535 bytes "
                       "Malware detector: line too long, skipped"),
              std::string::npos)
        << log;
}

TEST(Follow, AnEventsPathThatIsADirectoryIsReportedAndTheStopStillClean) {
    PluginRun run(followConfig(), "");
    fs::remove(run.dir() / "events.txt");
    fs::create_directory(run.dir() / "events.txt");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("Malware detector: unable to read events file"));
    stop(run);
    EXPECT_NE(agent.logText().find("ERROR  open data file: "), std::string::npos)
        << agent.logText();
    EXPECT_TRUE(agent.requests().empty());
}

TEST(Follow, ACleanStopResumesAfterTheLastLineWithoutRepeatingIt) {
    PluginRun run(followConfig(), numbered(1, 5));
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(5));
    stop(run);
    append(run.dir() / "events.txt", numbered(6, 7));
    run.loggerPipe = "none";
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(7));
    stop(run);
    EXPECT_EQ(messagesOf(agent), numberedList(1, 7));
}

TEST(Follow, AKillInTheMiddleOfAStreamLosesNothingAndRepeatsOnlyTheLinesInFlight) {
    // Wine opens a pipe about ten times slower than Windows or Linux: a shorter stream there
    // keeps the two runs within the hang guard.
    const int kLines = testsupport::runningUnderWine() ? 1000 : 10000;
    PluginRun run(followConfig("", "1us"), numbered(1, kLines));
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForRequests(kLines / 3));
    run.kill();
    ASSERT_LT(agent.requests().size(), static_cast<size_t>(kLines));
    run.loggerPipe = "none";
    run.start(run.defaultArgs());
    // Nothing lost: every line arrives, the last one last.
    ASSERT_TRUE(agent.waitForRequestWith("\"message\":\"line " + std::to_string(kLines) + "\""));
    stop(run);
    // After the restart the stream goes back at most to the last position kept: the lines
    // finished since then and the one being delivered, then on in order.
    std::vector<std::string> unique;
    size_t repeated = 0;
    size_t cut = 0;
    for (const std::string& m : messagesOf(agent)) {
        // The request being written when the kill came reaches the agent cut short.
        if (m == "<no message>") {
            ++cut;
            continue;
        }
        const int n = std::stoi(m.substr(5));
        if (n <= static_cast<int>(unique.size())) {
            ++repeated;
            continue;
        }
        unique.push_back(m);
    }
    EXPECT_LE(cut, 1u);
    EXPECT_LE(repeated, 65u);
    EXPECT_EQ(unique, numberedList(1, kLines));
}

}  // namespace
}  // namespace e2e
