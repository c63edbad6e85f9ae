// The plugin with peers that are not ours: curl and Node's HTTP client on its server pipe and
// an HTTP server written in Python as the agent, all over plain Unix sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/process/process.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/wait_for_file.hpp"

namespace e2e {
using testsupport::askPlugin;
using testsupport::FakeAgent;
using testsupport::kHangGuard;
namespace {

namespace fs = std::filesystem;

// The program's path, or empty text when it is not installed.
std::string which(const char* name) {
    // The first directory that has the program wins. PATH is not consulted, so a program installed
    // elsewhere counts as missing and its tests are skipped.
    for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
    }
    return "";
}

bool haveProgram(const char* name) {
    return !which(name).empty();
}

// Runs a program to its end; its standard output.
std::string runToEnd(const std::vector<std::string>& argv, const fs::path& dir, int& status) {
    // `status` is left alone when the program cannot be started, so callers set it to -1
    // beforehand. The returned text then says why and shows up in the caller's failed comparison.
    process::StartOptions options;
    options.stdoutPath = (dir / "run.out").string();
    options.stderrPath = (dir / "run.err").string();
    auto started = process::Child::start(argv, options);
    if (!started) return "cannot start: " + started.error().message();
    if (!started.value()->waitFor(kHangGuard.chrono(), status)) {
        // A program that outlasts the guard is killed and reported as -1; what it printed until
        // then is still returned.
        started.value()->kill();
        status = -1;
    }
    return readFile(dir / "run.out");
}

TEST(UnixPeers, PythonAgentReceivesEveryEventAndCurlStopsThePlugin) {
    if (!haveProgram("python3") || !haveProgram("curl")) GTEST_SKIP() << "needs python3 and curl";
    PluginRun run(configWith(""), "one\ntwo\nthree\n");
    // Paths in the run's directory replace the generated names, because curl and Python need the
    // socket's place in the file system. They must be set before the arguments are built from
    // them.
    run.serverPipe = (run.dir() / "plugin.sock").string();
    run.clientPipe = (run.dir() / "agent.sock").string();
    const fs::path received = run.dir() / "received.jsonl";

    process::StartOptions quiet;
    quiet.stderrPath = (run.dir() / "agent.err").string();
    // The script gets the socket to listen on, the number 3 to match the three events, and the
    // file where it records what it received.
    auto agent = process::Child::start(
        {which("python3"), MDP_PYTHON_AGENT, run.clientPipe, "3", received.string()}, quiet);
    ASSERT_TRUE(agent) << agent.error().message();
    // The agent's socket file tells that it listens.
    ASSERT_TRUE(testsupport::waitForFile(run.clientPipe, kHangGuard.chrono()))
        << readFile(run.dir() / "agent.err");

    // defaultArgs() would name a logger pipe that nobody serves here, and the plugin fails at
    // start-up without it; "none" avoids that.
    run.start({(run.dir() / "config.json").string(), "", run.serverPipe, run.clientPipe, "none"});
    int agentStatus = -1;
    // Waiting for the agent to finish comes before the shutdown, which could otherwise stop the
    // plugin with events still unsent.
    ASSERT_TRUE(agent.value()->waitFor(kHangGuard.chrono(), agentStatus));
    EXPECT_EQ(agentStatus, 0) << readFile(run.dir() / "agent.err");

    int curlStatus = -1;
    // With -i the status line and headers are part of curl's output, so the checks below see the
    // complete answer.
    const std::string answer = runToEnd({which("curl"), "-s", "-i", "--unix-socket", run.serverPipe,
                                         "-X", "POST", "http://localhost/malware/shutdown"},
                                        run.dir(), curlStatus);
    EXPECT_EQ(curlStatus, 0);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nSTOP NOW"), std::string::npos) << answer;
    EXPECT_EQ(run.wait(), 0);

    const std::string lines = readFile(received);
    // The body is itself a JSON text inside a JSON string, hence the escaped quotes. The two
    // groups take the 36 characters of the identifier and the message, for which \w+ is enough
    // with these three words.
    const std::regex line(
        R"re(\{"method": "POST", "path": "/malware/data", "id": "([0-9a-f-]{36})", "body": "\{\\"hostname\\":\\"localhost\\",\\"source\\":\\"Source\\",\\"message\\":\\"(\w+)\\",\\"createdAt\\":\\"[^"]+\\"\}"\})re");
    std::vector<std::string> messages, ids;
    // Text that does not match is skipped, so a malformed record shows as a missing message in the
    // comparison below, which prints the whole file.
    for (std::sregex_iterator it(lines.begin(), lines.end(), line), end; it != end; ++it) {
        ids.push_back((*it)[1]);
        messages.push_back((*it)[2]);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two", "three"})) << lines;
    // Ends the test if there are not three, since the next lines index up to ids[2].
    ASSERT_EQ(ids.size(), 3u);
    // One identifier serves the whole run, so the three requests must share it.
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
}

TEST(UnixPeers, CurlGetsNotFoundForAnotherPath) {
    if (!haveProgram("curl")) GTEST_SKIP() << "needs curl";
    PluginRun run(configWith(""), "");
    // Just the server's name becomes a path for curl; the fake agent goes on using the generated
    // client and logger names. The change comes before defaultArgs() reads it.
    run.serverPipe = (run.dir() / "plugin.sock").string();
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    int status = -1;
    const std::string answer = runToEnd(
        {which("curl"), "-s", "-i", "--unix-socket", run.serverPipe, "http://localhost/other"},
        run.dir(), status);
    EXPECT_EQ(status, 0);
    // curl has to pass the answer on byte for byte, and it must be able to tell the body's end
    // from the closed connection, as no Content-Length is sent.
    EXPECT_EQ(answer,
              "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
              "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\nX-Request-Id: \r\n\r\n"
              "ErrInvalidPluginPath");
    // The request for another path leaves the plugin running, so the test has to stop it before it
    // can check the status.
    askPlugin(run.serverPipe, "POST /malware/shutdown HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(run.wait(), 0);
}

// Node's client fails on any byte after an answer that has no body, as the answer to HEAD has.
TEST(UnixPeers, HeadIsAnsweredWithoutABodyOnEveryRoute) {
    if (!haveProgram("node")) GTEST_SKIP() << "needs node (scripts/install-deps installs nodejs)";
    PluginRun run(configWith(""), "");
    run.serverPipe = (run.dir() / "plugin.sock").string();
    FakeAgent agent(run.clientPipe, run.loggerPipe);
    run.start(run.defaultArgs());
    ASSERT_TRUE(agent.waitForLog("stand by mode"));
    int status = -1;
    // After the socket come pairs of method and path, asked in this order. The shutdown route has
    // to be last, because the plugin stops after answering it.
    const std::string answers = runToEnd({which("node"), MDP_NODE_CLIENT, run.serverPipe, "GET",
                                          "/other", "HEAD", "/other", "HEAD", "/malware/shutdown"},
                                         run.dir(), status);
    EXPECT_EQ(status, 0) << answers;
    // One line for each pair. GET and HEAD on "/other" agree in status and content type and differ
    // in the body alone, which is empty for HEAD.
    EXPECT_EQ(answers, R"({"status":404,"contentType":"text/plain","body":"ErrInvalidPluginPath"})"
                       "\n"
                       R"({"status":404,"contentType":"text/plain","body":""})"
                       "\n"
                       R"({"status":200,"contentType":"text/json","body":""})"
                       "\n");
    // The shutdown route stops the plugin whatever the method.
    EXPECT_EQ(run.wait(), 0);
    // A HEAD request must really run the shutdown handler, not just get its headers, and this
    // record is proof of it.
    EXPECT_TRUE(agent.waitForLog("Received shutdown call, shutting down the plugin"));
}

}  // namespace
}  // namespace e2e
