// Runs the real program as a child process: exit statuses and what reaches standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "tests/support/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started, so tests that expect 0 or 1 fail then
// too.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps line ends as the program wrote them. A file that cannot be opened reads as an
// empty text.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test has its own temporary directory. The program runs in its "work" subdirectory while the
// captured output lies beside that, so the working directory holds only what the test put there
// with writeConfig.
class PluginProcess : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(work()); }

    // Starts the program in an empty working directory.
    Outcome run(std::vector<std::string> args) {
        // The program's path goes first, as its argument 0; tests pass only what follows it.
        args.insert(args.begin(), PLUGIN_EXE);
        process::StartOptions options;
        options.workingDirectory = work().string();
        options.stdoutPath = (dir_ / "stdout").string();
        options.stderrPath = (dir_ / "stderr").string();
        auto started = process::Child::start(args, options);
        EXPECT_TRUE(started) << started.error().message();
        if (!started) return {};
        Outcome o;
        // Waits before reading the files, since their content is complete only once the program
        // has ended.
        o.status = started.value()->wait();
        o.out = slurp(dir_ / "stdout");
        o.err = slurp(dir_ / "stderr");
        return o;
    }

    fs::path work() const { return dir_ / "work"; }
    void writeConfig(const std::string& name, const std::string& content) {
        // The temporary stream is flushed and closed at the end of this statement, so a later run
        // finds the whole file.
        std::ofstream(work() / name, std::ios::binary) << content;
    }

    // Of this process alone: two runs of the suite at once must not share it.
    testsupport::TempDir temp_;
    // Initialised from temp_, so it must stay declared after it: members are initialised in the
    // order of declaration.
    const fs::path dir_ = temp_.path();
};

// The path appears twice, first as given with "./" and then without it. The text ends in ": "
// because the system's own reason is appended by the test.
constexpr const char* kMissingDefault =
    "Failed to execute application: reading config: backfill config from JSON file: read file "
    "./malware-detection_agent_plugin_cfg.json: open malware-detection_agent_plugin_cfg.json: ";

TEST_F(PluginProcess, VersionCommandPrintsTheRecord) {
    const Outcome o = run({"Version"});
    EXPECT_EQ(o.status, 0);
    // regex_match must cover the whole output, so a newline after the closing brace would fail the
    // test. The build and start times may carry a fraction and either Z or an offset, while
    // lastModifiedOn is fixed.
    const std::regex record(
        R"re(\{"name":"[^"]*","file_version":"-?\d+\.-?\d+\.-?\d+\.-?\d+","product_version":"[^"]*",)re"
        R"re("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"[0-9a-f]*",)re"
        R"re("compiled_on":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)",)re"
        R"re("running_since":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)"\})re");
    EXPECT_TRUE(std::regex_match(o.out, record)) << o.out;
    EXPECT_EQ(o.err, "");
}

TEST_F(PluginProcess, VersionFlag) {
    for (const char* flag : {"-v", "--version"}) {
        const Outcome o = run({flag});
        EXPECT_EQ(o.status, 0) << flag;
        // A dot does not match a newline here, so the output must be a single line with its
        // newline at the end.
        EXPECT_TRUE(std::regex_match(o.out, std::regex(".* version .*\n"))) << o.out;
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
    }
}

TEST_F(PluginProcess, HelpOnStandardOutput) {
    // Holds the output of the first spelling; the other three must print exactly the same.
    std::string first;
    for (const char* arg : {"-h", "--help", "help", "h"}) {
        const Outcome o = run({arg});
        EXPECT_EQ(o.status, 0) << arg;
        EXPECT_NE(o.out.find("Version"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("Binary Version Information"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("--version, -v"), std::string::npos) << o.out;
        // How to run it: the program as it was invoked, its arguments and their defaults.
        for (const std::string& part :
             {std::string("USAGE:\n   ") + PLUGIN_EXE +
                  " [CONFIG] [UNUSED] [SERVER_PIPE] [CLIENT_PIPE] [LOGGER_PIPE|none]\n",
              std::string("(default: ./malware-detection_agent_plugin_cfg.json)"),
              std::string("(default: \\\\.\\pipe\\CoreToMalware)"),
              std::string("(default: \\\\.\\pipe\\MalwareToCore)"),
              std::string("or none for standard error (default: \\\\.\\pipe\\logger)")}) {
            EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
        }
        EXPECT_EQ(o.err, "");
        if (first.empty()) first = o.out;
        EXPECT_EQ(o.out, first) << arg;
    }
}

TEST_F(PluginProcess, UndefinedFlag) {
    const Outcome o = run({"-x", "cfg.json"});
    EXPECT_EQ(o.status, 1);
    // rfind with position 0 looks only at the start, so this checks that the output begins with
    // the message.
    EXPECT_EQ(o.out.rfind("Incorrect Usage. flag provided but not defined: -x\n\n", 0), 0u)
        << o.out;
    const std::string tail = "Failed to execute application: flag provided but not defined: -x";
    // Guards the subtraction below: with shorter output it would wrap around and substr would
    // throw.
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    EXPECT_NE(o.out.find("GLOBAL OPTIONS:"), std::string::npos);
}

// Without arguments the default configuration path is used, and as the directory is empty the run
// ends with status 1. The error goes to standard output, not standard error.
TEST_F(PluginProcess, NoArgumentsInAnEmptyDirectory) {
    const Outcome o = run({});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, std::string(kMissingDefault) + testsupport::fileNotFoundText());
}

// Commands are matched by case: "Version" prints the record, but "version" is opened as a
// configuration file. With no "./" in front, both mentions of the path are the same.
TEST_F(PluginProcess, LowerCaseVersionIsAConfigPath) {
    const Outcome o = run({"version"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "Failed to execute application: reading config: backfill config from JSON file: "
              "read file version: open version: " +
                  testsupport::fileNotFoundText());
}

// Two stages of checking. The bare number 10 already fails as a duration because it has no unit;
// "0s" parses well but is then refused because the delay must be greater than zero.
TEST_F(PluginProcess, ConfigurationErrors) {
    writeConfig("bare.json", R"({"shutdownTimeout": 10})");
    const Outcome bare = run({"bare.json"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out,
              "Failed to execute application: reading config: backfill config from JSON file: "
              "parse config: time: missing unit in duration \"10\"");

    writeConfig("delay.json", R"({"detector": {"eventsDelay": "0s"}})");
    const Outcome delay = run({"delay.json"});
    EXPECT_EQ(delay.status, 1);
    EXPECT_EQ(delay.out,
              "Failed to execute application: reading config: backfill config from JSON file: "
              "invalid events delay 0s: must be greater than zero");
}

}  // namespace
