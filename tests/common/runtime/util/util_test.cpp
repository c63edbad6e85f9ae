#include "common/runtime/util/util.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "common/runtime/util/path.hpp"
#include "platform/process/process.hpp"
#include "tests/support/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

TEST(Hostname, IsTheMachineName) {
    const std::string name = testsupport::hostName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(util::Hostname("-"), name);
    // Kept: a second call gives the same text, whatever the fallback.
    EXPECT_EQ(util::Hostname("other"), name);
}

TEST(Arguments, FallBackToTheSystemList) {
    // gtest's own main does not hand the list over; the system's list starts with our path.
    const auto& args = util::arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(util::programName(), util::baseName(UTIL_TEST_SELF));
#ifdef _WIN32
    // Under Wine the build's path is a Unix one; the system names the program by its drive path.
    EXPECT_EQ(util::programDirectory(), process::executableDirectory());
#else
    EXPECT_EQ(util::programDirectory(), util::dirName(UTIL_TEST_SELF));
#endif
}

// Child mode: prints what setArguments stored, for the test below.
TEST(Arguments, ProgramNameAndDirectoryFromArgumentZero) {
    if (const char* out = std::getenv("UTIL_TEST_OUT")) {
        char arg0[] = "./some//dir/../bin/plugin.exe";
        char arg1[] = "x";
        char* argv[] = {arg0, arg1, nullptr};
        util::setArguments(2, argv);
        std::ofstream(out) << util::programName() << "|" << util::programDirectory() << "|"
                           << util::arguments().size() << "|" << util::arguments()[1];
        return;
    }
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the list from the wide command line, not from argv";
#endif
    testsupport::TempDir dir;
    const std::string path = dir.file("util_args_out");
    testsupport::setEnv("UTIL_TEST_OUT", path.c_str());
    auto started = process::Child::start(
        {UTIL_TEST_SELF, "--gtest_filter=Arguments.ProgramNameAndDirectoryFromArgumentZero"});
    testsupport::unsetEnv("UTIL_TEST_OUT");
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_EQ(started.value()->wait(), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "plugin.exe|some/bin|2|x");
}

}  // namespace
