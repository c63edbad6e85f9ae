// The plugin as a whole: a real process, real pipes, a fake agent at the far ends.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <tuple>

#include "common/namedpipes/pipe.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace e2e {
using testsupport::askPlugin;
using testsupport::FakeAgent;
using testsupport::kHangGuard;
namespace {

// "2026/12/15 11:41:34.123456 host MALWARE-DETECTION-PLUGIN <tx> file:line: LEVEL  message"
struct LogLine {
    // `level` keeps the padding of the layout: six characters, as in "ERROR " or "DEBUG ", so
    // comparisons need the trailing space.
    std::string transaction, level, message;
};

// A line that does not fit the layout comes back whole as the message, with "<unparsed>" as its
// transaction, so that a failed comparison shows the line itself.
LogLine parseLogLine(const std::string& line) {
    static const std::regex layout(
        R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \S+ MALWARE-DETECTION-PLUGIN (\S*) \S+:\d+: (OFF   |FATAL |ERROR |WARN  |INFO  |DEBUG |TRACE ) (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, layout)) return {"<unparsed>", "", line};
    return {m[1], m[2], m[3]};
}

// Splits a request into its head (up to the empty line) and its body.
std::pair<std::string, std::string> splitRequest(const std::string& raw) {
    // The head keeps the empty line that ends it, hence the 4 characters of "\r\n\r\n". Without
    // that mark everything counts as head and the body is empty.
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return {raw, ""};
    return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

// Takes the first record that parses and has an identifier; continuation lines and records with an
// empty one are passed over. Empty text means that none has arrived yet, so callers wait for a log
// record first.
std::string transactionOf(const FakeAgent& agent) {
    for (const auto& line : agent.logLines()) {
        LogLine parsed = parseLogLine(line);
        if (!parsed.transaction.empty() && parsed.transaction != "<unparsed>")
            return parsed.transaction;
    }
    return "";
}

TEST(Plugin, DeliversEveryEventInOrderAndStopsOnShutdownRequest) {
    // The three lines try a "\r\n" ending that must not reach the message, characters that JSON
    // output escapes, and a backslash.
    PluginRun run(configWith(""), "first event\r\n<b> & \"x\"\nthird\\event\n");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());

    ASSERT_TRUE(agent.waitForRequests(3));
    // This record comes once the events are used up, and it also ensures that the log holds a
    // record from which to take the identifier.
    ASSERT_TRUE(agent.waitForLog("Malware detector: there are no events, stand by mode"));
    const std::string tx = transactionOf(agent);
    // The fixed 1 at the start of the third group asks for a version 1 UUID.
    ASSERT_TRUE(std::regex_match(
        tx, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << tx;

    const std::vector<std::string> messages = {"first event", R"(\u003cb\u003e \u0026 \"x\")",
                                               R"(third\\event)"};
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The fraction of a second may be missing or have up to nine digits, and the zone may be Z or
    // an offset, so the pattern holds on machines in other time zones.
    const std::regex body(
        R"re(\{"hostname":"localhost","source":"Source","message":"(.*)","createdAt":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})"\})re");
    for (size_t i = 0; i < requests.size(); ++i) {
        auto [head, json] = splitRequest(requests[i]);
        // The whole head is compared, so the order of the headers counts as well as their values.
        // Content-Length is worked out from the body that arrived, and X-Request-Id must equal the
        // identifier in the log.
        EXPECT_EQ(head,
                  "POST /malware/data HTTP/1.1\r\nHost: \r\nUser-Agent: longRunningPlugin\r\n"
                  "Content-Length: " +
                      std::to_string(json.size()) +
                      "\r\nVelmora-Plugin-Broker-Path: /malwareDetection\r\n"
                      "Velmora-Plugin-Persist-Data: true\r\nX-Request-Id: " +
                      tx + "\r\n\r\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(json, m, body)) << json;
        EXPECT_EQ(m[1], messages[i]);
    }

    // The answer's identifier comes from its TransactionID, which the handler leaves empty.
    EXPECT_EQ(askPlugin(run.serverPipe, kShutdown),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\nX-Request-Id: "
              "\r\n\r\nSTOP NOW");
    EXPECT_EQ(run.wait(), 0) << run.stdoutText();
    // The logger pipe closes when the plugin lets go of it; waiting for that lets the last records
    // arrive before the lines are read below.
    EXPECT_TRUE(agent.waitForLoggerClosed());
    EXPECT_EQ(run.stdoutText(), "");

    // Every record of the run carries the one transaction identifier.
    const auto lines = agent.logLines();
    ASSERT_FALSE(lines.empty());
    bool sawShutdownRecord = false;
    for (const auto& line : lines) {
        // It carries no time, level or identifier of its own, so parsing it would give
        // "<unparsed>".
        if (line.rfind(" Profile: ", 0) == 0) continue;  // second line of the processor record
        LogLine parsed = parseLogLine(line);
        EXPECT_EQ(parsed.transaction, tx) << line;
        sawShutdownRecord |= parsed.message == "Received shutdown call, shutting down the plugin";
    }
    EXPECT_TRUE(sawShutdownRecord);
    EXPECT_NE(agent.logText().find("INFO   Processor: "), std::string::npos);
}

TEST(Plugin, AnswersOtherPathsWithNotFoundAndKeepsRunning) {
    PluginRun run(configWith(""), "");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    // Comparing the entire answer also fixes that the body repeats the error code with no line
    // break after it.
    EXPECT_EQ(askPlugin(run.serverPipe, "GET /other HTTP/1.1\r\nHost: plugin\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
              "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\nX-Request-Id: \r\n\r\n"
              "ErrInvalidPluginPath");
    // The route is found without regard to the query string or the method: a GET with "?x=1" stops
    // the plugin just as the agent's POST does.
    const std::string answer =
        askPlugin(run.serverPipe, "GET /malware/shutdown?x=1 HTTP/1.1\r\nHost: p\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(run.wait(), 0);
}

TEST(Plugin, AClientThatComesAndGoesDoesNotEndTheServer) {
    PluginRun run(configWith(""), "");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    auto client = namedpipes::GetPipeClient();
    // The first client holds the server while the second connects and leaves unserved.
    auto held = client->DialPipe(run.serverPipe, kHangGuard);
    ASSERT_TRUE(held.ok()) << held.error().message();
    auto gone = client->DialPipe(run.serverPipe, kHangGuard);
    ASSERT_TRUE(gone.ok()) << gone.error().message();
    std::ignore = (*gone)->Close();
    // The held client sends its request after the other has left, so the server answers it with an
    // abandoned connection waiting behind it.
    base::writeAll(**held, std::string("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"));
    char buf[512];
    // Reads until an error, as which the end of the connection counts too, so the answer is taken
    // completely before the client closes.
    while (!(*held)->Read(buf).err) {
    }
    std::ignore = (*held)->Close();

    // The server has to get past the abandoned connection to reach this one. The first 15
    // characters are exactly "HTTP/1.1 200 OK".
    EXPECT_EQ(askPlugin(run.serverPipe, kShutdown).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(run.wait(), 0);
}

TEST(Plugin, MissingConfigurationFailsWithTheChainAndLogsBesideTheProgram) {
    PluginRun run("", "");
    // A copy of the program, so that its log file lands in the test's directory.
    const auto program = run.dir() / std::filesystem::path(PluginRun::pluginPath()).filename();
    std::filesystem::copy_file(PluginRun::pluginPath(), program);
    const std::string missing = (run.dir() / "absent.json").string();
    // The configuration is named by a path that does not exist, and "none" stands in the place of
    // the logger pipe.
    run.start({missing, "", run.serverPipe, run.clientPipe, "none"}, program.string());
    EXPECT_EQ(run.wait(), 1);
    const std::string out = run.stdoutText();
    // The text is checked up to the last colon; the system's own wording for a missing file comes
    // after it.
    EXPECT_EQ(out.rfind("Failed to execute application: reading config: backfill config from JSON "
                        "file: read file " +
                            missing + ": ",
                        0),
              0u)
        << out;
    // The failure text ends without a line break, which is why the host adds one when it passes
    // the text on.
    EXPECT_NE(out.back(), '\n');
    // The log's name is the program's full file name, extension included, plus a fixed ending.
    const std::string logFile =
        readFile(run.dir() / (program.filename().string() + "-MALWARE-DETECTION-PLUGIN.log"));
    EXPECT_NE(logFile.find("ERROR  reading config: backfill config from JSON file: read file"),
              std::string::npos)
        << logFile;
    EXPECT_NE(logFile.find(" Unable to init preconditions\n"), std::string::npos);
    // With the log file taking the records, standard error stays empty.
    EXPECT_EQ(run.stderrText(), "");
}

// Only the shell's own words and flags keep the plugin from starting: "-" is no flag, and
// "--" ends the flags but stays the first argument, the configuration file's name.
TEST(Plugin, DashAndDoubleDashAreNotFlags) {
    // `printed` is the beginning of the output. The first two cases name a configuration file that
    // is not there, which proves that the dashes were taken as a file name; "-x" is refused as a
    // flag before any file is read.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string printed;
    } cases[] = {
        {{"-"},
         1,
         "Failed to execute application: reading config: backfill config from JSON "
         "file: read file -: "},
        {{"--"},
         1,
         "Failed to execute application: reading config: backfill config from JSON "
         "file: read file --: "},
        {{"--", "Version"}, 0, "{\"name\":"},
        {{"-x"}, 1, "Incorrect Usage."},
    };
    for (const auto& c : cases) {
        PluginRun run("", "");
        run.start(c.args);
        EXPECT_EQ(run.wait(), c.status) << c.args[0];
        EXPECT_EQ(run.stdoutText().rfind(c.printed, 0), 0u) << run.stdoutText();
    }
}

// The dial time-out bounds the wait for a busy pipe only: a pipe nobody serves fails at once.
TEST(Plugin, AMissingLoggerPipeFailsAtOnceWhateverTheDialTimeOut) {
    // No FakeAgent is made, so nothing ever listens on the logger pipe. With an hour allowed, a
    // plugin that waited for the pipe to appear would not end by itself in reasonable time.
    PluginRun run(configWith(R"("pipeDialTimeout": "1h")"), "");
    run.start(run.defaultArgs());
    EXPECT_EQ(run.wait(), 1);
    const std::string out = run.stdoutText();
    EXPECT_EQ(out.rfind("Failed to execute application: connect to logger pipe: ", 0), 0u) << out;
    // The system's text for the code: Wine has texts of its own.
    EXPECT_NE(out.find(win32::errorText(ERROR_FILE_NOT_FOUND)), std::string::npos) << out;
}

// Problems come back as marks in the text, so the caller's comparison fails and no separate error
// path is needed. gzread() gives 0 at the end and a negative number on an error; gzclose() reports
// a stream that broke off in the middle.
std::string readGzip(const std::filesystem::path& p) {
    gzFile gz = gzopen(p.string().c_str(), "rb");
    if (gz == nullptr) return "<unreadable>";
    std::string out;
    char buffer[65536];
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    if (gzclose(gz) != Z_OK) out += "<truncated>";
    return out;
}

TEST(Plugin, AFailingStartUpThatRotatesItsLogFileLeavesTheBackupCompressed) {
    PluginRun run("", "");
    const auto program = run.dir() / std::filesystem::path(PluginRun::pluginPath()).filename();
    std::filesystem::copy_file(PluginRun::pluginPath(), program);
    // The earlier runs' log, so full that the failure's one record rotates it.
    const auto logFile =
        run.dir() / (program.filename().string() + "-MALWARE-DETECTION-PLUGIN.log");
    // One block is 70,890 bytes: 3000 lines of 20 fixed characters plus 10,890 digits. Appending
    // whole blocks fills the big text much faster than single lines would.
    std::string block;
    for (size_t i = 0; i < 3000; ++i) block += "earlier run record " + std::to_string(i) + "\n";
    std::string earlier;
    earlier.reserve(50u << 20);
    while (earlier.size() + block.size() < (50u << 20) - 200) earlier += block;
    // Tops the text up to 200 bytes below 50 MiB, that is 52,428,600 bytes. The loop stops after
    // 739 blocks, or 52,387,710 bytes, so 40,890 bytes are cut from one more. What is left never
    // exceeds one block, so a single cut is enough.
    earlier += block.substr(0, (50u << 20) - 200 - earlier.size());
    { std::ofstream(logFile, std::ios::binary) << earlier; }

    run.start({(run.dir() / "absent.json").string(), "", run.serverPipe, run.clientPipe, "none"},
              program.string());
    EXPECT_EQ(run.wait(), 1);

    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir())) {
        const std::string name = entry.path().filename().string();
        // The dash after PLUGIN tells a backup from the current log, whose name goes on with
        // ".log" there.
        if (name.starts_with(program.filename().string() + "-MALWARE-DETECTION-PLUGIN-")) {
            backups.push_back(entry.path());
        }
    }
    // Has to end the test on failure, since backups[0] is read next.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].extension(), ".gz") << backups[0];
    const std::string restored = readGzip(backups[0]);
    // Sizes are compared first for a readable failure. The texts are compared inside EXPECT_TRUE
    // because EXPECT_EQ would print some 50 MiB on a mismatch.
    EXPECT_EQ(restored.size(), earlier.size());
    EXPECT_TRUE(restored == earlier);
    // The record that caused the rotation belongs in the new log file, not in the backup.
    EXPECT_NE(readFile(logFile).find(" Unable to init preconditions\n"), std::string::npos);
}

TEST(Plugin, WithoutLoggerPipeRecordsGoToStandardErrorAndWarnHidesInfo) {
    {
        PluginRun run(configWith(""), "");
        FakeAgent agent(run.clientPipe, run.loggerPipe, {.withLogger = false});
        run.start(
            {(run.dir() / "config.json").string(), "", run.serverPipe, run.clientPipe, "none"});
        // Only the request server's answer tells that start-up is over.
        EXPECT_EQ(askPlugin(run.serverPipe, kShutdown).substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(run.wait(), 0);
        EXPECT_NE(run.stderrText().find("INFO   Received shutdown call"), std::string::npos)
            << run.stderrText();
    }
    {
        // The same run at level WARN. The block above shows that a shutdown writes an INFO record
        // to standard error, so finding none here means that the level held it back.
        PluginRun run(configWith(R"("logLevel": "WARN")"), "");
        FakeAgent agent(run.clientPipe, run.loggerPipe, {.withLogger = false});
        run.start(
            {(run.dir() / "config.json").string(), "", run.serverPipe, run.clientPipe, "none"});
        EXPECT_EQ(askPlugin(run.serverPipe, kShutdown).substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(run.stderrText().find("INFO  "), std::string::npos) << run.stderrText();
    }
}

TEST(Plugin, AgentAnsweringErrorsGivesOneRecordPerEvent) {
    PluginRun run(configWith(""), "a\nb\n");
    // The agent takes each event and answers with an error, so delivery fails after the request
    // has been sent.
    FakeAgent agent(run.clientPipe, run.loggerPipe,
                    {.answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"});
    run.start(run.defaultArgs());
    // Stand-by comes after the last event, so both have been tried before the shutdown request
    // goes out.
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    ASSERT_TRUE(agent.waitForRequests(2));
    askPlugin(run.serverPipe, kShutdown);
    EXPECT_EQ(run.wait(), 0);
    int failures = 0;
    for (const auto& line : agent.logLines()) {
        LogLine parsed = parseLogLine(line);
        // The level is compared with its padding, and the prefix picks out the delivery failures
        // from other errors.
        if (parsed.level == "ERROR " && parsed.message.rfind("send event: ", 0) == 0) {
            EXPECT_EQ(parsed.message,
                      "send event: agent returned status: 500 Unable to proccess event");
            ++failures;
        }
    }
    // Exactly two: a failed event is neither reported twice nor dropped in silence, and the first
    // failure does not keep the second event from being sent.
    EXPECT_EQ(failures, 2);
}

TEST(Plugin, MissingOrEmptyEventsFileLeadsToStandBy) {
    for (bool missing : {true, false}) {
        PluginRun run(configWith(""), "");
        // The constructor has always written events.txt, empty here, so the missing case has to
        // delete it before the plugin starts.
        if (missing) std::filesystem::remove(run.dir() / "events.txt");
        FakeAgent agent(run.clientPipe, run.loggerPipe);
        run.start(run.defaultArgs());
        ASSERT_TRUE(agent.waitForLog("Malware detector: there are no events, stand by mode"));
        askPlugin(run.serverPipe, kShutdown);
        EXPECT_EQ(run.wait(), 0);
        EXPECT_TRUE(agent.requests().empty());
        // Checks both directions at once: the error must be in the log when the file is missing
        // and must not be there when it is merely empty.
        EXPECT_EQ(agent.logText().find("ERROR  open data file: ") != std::string::npos, missing);
    }
}

TEST(Plugin, WorkerStuckPastTheShutdownTimeOutForcesQuit) {
    // The agent takes the event and never answers: the reporter cannot stop.
    PluginRun run(configWith(R"("shutdownTimeout": "300ms")"), "stuck\n");
    FakeAgent agent(run.clientPipe, run.loggerPipe, {.answer = ""});
    run.start(run.defaultArgs());
    // Once the request has arrived, the reporter is surely waiting for its answer, so the shutdown
    // meets it stuck and not before it began.
    ASSERT_TRUE(agent.waitForRequests(1));
    askPlugin(run.serverPipe, kShutdown);
    // 1 comes from the plugin itself; a run ended by the hang guard would give -1.
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.stdoutText(),
              "Failed to execute application: force quit after shutdoun timeout: 300ms");
}

#ifndef _WIN32
TEST(Plugin, InterruptStopsCleanly) {
    PluginRun run(configWith(""), "");
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    // No request is sent to the server pipe in this test: the interrupt alone has to bring about
    // the same status 0 as a shutdown request.
    ASSERT_TRUE(run.interrupt());
    EXPECT_EQ(run.wait(), 0);
    // The fake agent outlives the plugin, so its log can still be searched after the exit.
    EXPECT_TRUE(agent.waitForLog("Malware reporter: "));
}
#endif

}  // namespace
}  // namespace e2e
