/*
 * Gives a test a scratch directory and a child process that runs inside it. The constructor writes
 * the input files and picks pipe names; a test may still change those names until it builds its
 * arguments, and then calls start(), which must come before any call that waits for, kills or
 * interrupts the child. Output goes to files in the same directory, so it can be read back after
 * the process has ended, but not after the PluginRun is gone, since the destructor deletes the
 * directory.
 */
#include "tests/e2e/plugin_run.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/system.hpp"

namespace e2e {
using testsupport::kHangGuard;
using testsupport::uniquePipeName;

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text. Binary mode keeps "\r\n" as it was written.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

// The temporary stream closes at the end of the statement, so the text is on file before a child
// starts.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

PluginRun::PluginRun(const std::string& configJson, const std::string& events) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, the counter the runs within
    // one program, as in "mdp-e2e-4711-1" and "mdp-e2e-4711-2". A directory left behind under a
    // reused process id is cleared first.
    dir_ = fs::temp_directory_path() / ("mdp-e2e-" + std::to_string(testsupport::processId()) +
                                        "-" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeFile(dir_ / "config.json", configJson);
    writeFile(dir_ / "events.txt", events);
    serverPipe = uniquePipeName("server");
    clientPipe = uniquePipeName("client");
    loggerPipe = uniquePipeName("logger");
}

PluginRun::~PluginRun() {
    if (child_) {
        // A wait of zero merely asks whether the child has ended. One still running is killed and
        // waited for before its directory is removed.
        int status;
        if (!child_->waitFor(std::chrono::nanoseconds(0), status)) {
            child_->kill();
            child_->wait();
        }
    }
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> PluginRun::defaultArgs() const {
    return {(dir_ / "config.json").string(), "", serverPipe, clientPipe, loggerPipe};
}

void PluginRun::start(std::vector<std::string> args, std::string program) {
    if (program.empty()) program = pluginPath();
    // The program's path is also the first element of the argument list, ahead of the caller's
    // arguments.
    args.insert(args.begin(), program);
    process::StartOptions options;
    options.workingDirectory = dir_.string();
    options.stdoutPath = (dir_ / "stdout.txt").string();
    options.stderrPath = (dir_ / "stderr.txt").string();
    auto started = process::Child::start(args, options);
    if (!started) std::abort();
    child_ = std::move(started).value();
}

int PluginRun::wait() {
    int status = -1;
    if (!child_->waitFor(kHangGuard.chrono(), status)) {
        child_->kill();
        child_->wait();
        return -1;
    }
    return status;
}

std::optional<int> PluginRun::endedWithin(std::chrono::milliseconds timeout) {
    int status = -1;
    if (!child_->waitFor(timeout, status)) return std::nullopt;
    return status;
}

void PluginRun::kill() {
    child_->kill();
    child_->wait();
}

std::string PluginRun::stdoutText() const {
    return readFile(dir_ / "stdout.txt");
}
std::string PluginRun::stderrText() const {
    return readFile(dir_ / "stderr.txt");
}

std::string PluginRun::pluginPath() {
    return MDP_PLUGIN_PATH;
}
std::string PluginRun::pluginHostPath() {
    return MDP_PLUGIN_HOST_PATH;
}

std::string configWith(const std::string& members, const std::string& eventsDelay) {
    // `members` goes after the detector object, at the top level: `"logLevel": "WARN"` gives
    // {"detector": {...}, "logLevel": "WARN"}. It must come without a leading comma.
    std::string json =
        R"({"detector": {"malwareSource": "events.txt", "eventsDelay": ")" + eventsDelay + R"("})";
    if (!members.empty()) json += ", " + members;
    return json + "}";
}

}  // namespace e2e
