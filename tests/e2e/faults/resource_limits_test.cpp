// The plugin under limits on descriptors, memory and threads (prlimit on the real process):
// start-up fails with status 1 and the failure line naming the cause, never an abort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/faults/fault_kit.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"

namespace faults {
namespace {

const std::string kFailureLine = "Failed to execute application: ";

// Starts the plugin with its own arguments under the given prlimit options.
void startLimited(e2e::PluginRun& run, const std::vector<std::string>& limits) {
    std::vector<std::string> args = limits;
    args.push_back("--");
    args.push_back(e2e::PluginRun::pluginPath());
    for (const std::string& a : run.defaultArgs()) args.push_back(a);
    run.start(args, "/usr/bin/prlimit");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ResourceLimits, TooFewDescriptorsFailTheStartUpWithTheFailureLine) {
    for (int limit = 6; limit <= 12; ++limit) {
        SCOPED_TRACE("descriptors: " + std::to_string(limit));
        const PipeNames pipes = freshPipeNames();
        testsupport::FakeAgent logs(testsupport::uniquePipeName("unused"), pipes.logger);
        auto run = pluginRun(pipes, e2e::configWith(""), "first\n");
        startLimited(*run, {"--nofile=" + std::to_string(limit)});
        EXPECT_EQ(run->wait(), 1) << run->stderrText();
        const std::string out = run->stdoutText();
        EXPECT_EQ(out.rfind(kFailureLine, 0), 0u) << out;
        // The cause, in the system's words: the emulation's or the C library's.
        EXPECT_TRUE(contains(out, "The system cannot open the file.") ||
                    contains(out, "Too many open files"))
            << out;
    }
}

}  // namespace
}  // namespace faults
