/*
 * Checks the layer over the operating system: path rules, environment, time zone, and files opened
 * by UTF-8 names. Where systems differ, a test accepts both forms or picks its expectation by
 * _WIN32. Some tests change state that outlives them, such as environment variables, the time zone
 * or a link in the temporary folder, and undo it themselves. The text of a file error is left by
 * one call and read by a later one, so it is cleared before a check relies on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/system/path.hpp"
#include "platform/system/stdio.hpp"
#include "platform/system/time_zone.hpp"
#include "platform/win32/text.hpp"
#include "tests/support/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

TEST(SystemPath, SeparatorsAndVolumes) {
    EXPECT_TRUE(sys::isPathSeparator('/'));
    EXPECT_TRUE(sys::isPathSeparator(sys::pathSeparator()));
    EXPECT_FALSE(sys::isPathSeparator('a'));
    // A single leading slash is a root, not a volume, so there is nothing to skip.
    EXPECT_EQ(sys::volumeNameLength("/a/b"), 0u);
    EXPECT_EQ(sys::volumeNameLength("a/b"), 0u);
    EXPECT_EQ(sys::volumeNameLength(""), 0u);
}

TEST(SystemPath, ExecutableNameStartsWithItsStem) {
    const std::string name = sys::executableName("tool");
    // A reverse search from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind("tool", 0), 0u) << name;
    EXPECT_TRUE(name == "tool" || name == "tool.exe") << name;
}

// A program of the system's packages never writes into its own folder; any other keeps the
// folder-beside-the-program rule.
TEST(SystemPath, PackagedLogFolderOnlyForSystemFolders) {
#ifdef _WIN32
    EXPECT_EQ(sys::packagedLogFolder("C:\\Program Files\\x", "pkg"), "");
#else
    const std::string logs = "/var/log/pkg";
    // The rows with an added x show that whole folder names count: by plain prefix, "/usrx/bin"
    // would pass for a system folder and "/usr/localx/bin" for a local one.
    const struct {
        std::string folder, expected;
    } cases[] = {
        {"/usr/bin", logs},
        {"/usr/sbin", logs},
        {"/usr/lib/pkg", logs},
        {"/usr/local/bin", ""},
        {"/usr/localx/bin", logs},
        {"/usrx/bin", ""},
        {"/opt/pkg/bin", ""},
        {"/tmp", ""},
        {".", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sys::packagedLogFolder(c.folder, "pkg"), c.expected) << c.folder;
    }
    // Through a link: what counts is the folder the link leads to.
    const std::filesystem::path link = std::filesystem::temp_directory_path() /
                                       ("mdp-system-bin-link-" + std::to_string(::getpid()));
    // A link left by an earlier run with the same process id would make the creation below throw.
    // Removing a missing one does no harm.
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink("/usr/bin", link);
    EXPECT_EQ(sys::packagedLogFolder(link.string(), "pkg"), logs);
    // Removes the link itself, not the folder it leads to.
    std::filesystem::remove(link);
#endif
}

TEST(SystemEnvironment, SetThenUnset) {
    testsupport::setEnv("MDP_SYSTEM_TEST_VARIABLE", "value");
    // Read with std::getenv because the change has to reach the environment that the C library
    // sees.
    const char* set = std::getenv("MDP_SYSTEM_TEST_VARIABLE");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set, "value");
    testsupport::unsetEnv("MDP_SYSTEM_TEST_VARIABLE");
    // Null, not "": the variable has to be gone, not merely empty.
    EXPECT_EQ(std::getenv("MDP_SYSTEM_TEST_VARIABLE"), nullptr);
}

TEST(SystemTimeZone, LocalTimeFollowsTheZone) {
    std::optional<std::string> old;
    // Copied, since the pointer from getenv may not survive the changes to TZ below. Without a TZ,
    // old stays empty and null is passed at the end.
    if (const char* tz = std::getenv("TZ")) old = tz;
    // "XXX-1": one hour east of UTC, no daylight saving; the same text on every system.
    sys::setTimeZone("XXX-1");
    // Time 0 is midnight UTC on 1 January 1970, so one hour east reads 1 o'clock. tm_year counts
    // from 1900, hence 70.
    const std::tm east = sys::localTime(0);
    sys::setTimeZone("UTC0");
    const std::tm utc = sys::localTime(0);
    // Put back before the checks, so the tests that follow get the old zone whatever these find.
    sys::setTimeZone(old ? old->c_str() : nullptr);
    EXPECT_EQ(east.tm_year, 70);
    EXPECT_EQ(east.tm_hour, 1);
    EXPECT_EQ(utc.tm_year, 70);
    EXPECT_EQ(utc.tm_mday, 1);
    EXPECT_EQ(utc.tm_hour, 0);
}

TEST(SystemStdio, OpensAFileByItsUtf8Name) {
    testsupport::TempDir dir;
    // Joined as bytes: the name is UTF-8 whatever the system's code page.
    const std::string name = dir.path().string() +
                             "/system_test_gr\xc3\xbc\xc3\x9f"
                             "e.txt";
    // From char8_t the path is read as UTF-8; from plain char, Windows would apply its code page.
    const std::u8string utf8(name.begin(), name.end());
    // The stream is a temporary, closed at the end of this statement, so the content is written
    // before the file is opened again.
    std::ofstream(std::filesystem::path(utf8), std::ios::binary) << "content";
    std::FILE* f = sys::openFile(name, "rb");
    ASSERT_NE(f, nullptr) << win32::fileErrorText();
    char buffer[16] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    std::filesystem::remove(std::filesystem::path(utf8));
    EXPECT_EQ(std::string(buffer, n), "content");
}

TEST(SystemStdio, PathsFromAndToUtf8NameTheSameFile) {
    testsupport::TempDir dir;
    // Cyrillic and a letter outside ASCII but inside Latin-1: neither is ANSI on every system.
    const char8_t leaf[] = u8"\u0436\u0443\u0440\u043d\u0430\u043b-\u00fc.txt";
    // The array ends in a zero byte, which the minus one leaves out.
    const std::string utf8Leaf(std::begin(leaf), std::end(leaf) - 1);
    const std::filesystem::path path = sys::pathFromUTF8(dir.path().string() + "/" + utf8Leaf);
    // Compared with a path the standard library made itself, so that two conversions wrong in
    // matching ways cannot hide each other.
    EXPECT_TRUE(path.filename() == std::filesystem::path(leaf));
    EXPECT_EQ(sys::pathToUTF8(path.filename()), utf8Leaf);
    std::ofstream(path, std::ios::binary) << "content";
    std::FILE* f = sys::openFile(sys::pathToUTF8(path), "rb");
    ASSERT_NE(f, nullptr) << win32::fileErrorText();
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / std::filesystem::path(leaf)));
}

TEST(SystemStdio, MissingFileLeavesTheSystemsText) {
    win32::clearFileError();
    EXPECT_EQ(sys::openFile(::testing::TempDir() + "system_test_missing", "rb"), nullptr);
    EXPECT_FALSE(win32::fileErrorText().empty());
    // Cleared again, or the text of the missing file would satisfy the last check.
    win32::clearFileError();
    sys::setInvalidNameError();
    EXPECT_FALSE(win32::fileErrorText().empty());
}

}  // namespace
