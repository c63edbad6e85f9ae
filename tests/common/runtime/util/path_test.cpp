/*
 * Checks the lexical path functions cleanPath, baseName and dirName against tables of inputs and
 * expected results. The preprocessor picks the POSIX or the Windows set, since separators and
 * volume prefixes differ, so one build runs only one of them. No file needs to exist for these
 * paths.
 */
#include "common/runtime/util/path.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* in;
    const char* want;
};

#ifndef _WIN32
// POSIX: only '/' separates; '\' is part of a name.
TEST(CleanPath, Posix) {
    // A ".." removes the element before it, stays when a relative path has none left, and vanishes
    // at the root: "a/../../b/./c/.." becomes "../b", but "/../a" becomes "/a". Names such as
    // "..." and "..b" are ordinary elements.
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"./malware-detection_agent_plugin_cfg.json", "malware-detection_agent_plugin_cfg.json"},
        {"a//b///c", "a/b/c"},
        {"a/./b/.", "a/b"},
        {"a/b/../c", "a/c"},
        {"a/b/../../..", ".."},
        {"../../a", "../../a"},
        {"/../a", "/a"},
        {"/..", "/"},
        {"///", "/"},
        {"/a/b/", "/a/b"},
        {"a/../../b/./c/..", "../b"},
        {"conf/../cfg.json", "cfg.json"},
        {"a\\b\\..\\c", "a\\b\\..\\c"},
        {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
        {"...", "..."},
        {"a/..b/c", "a/..b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::cleanPath(c.in), c.want) << c.in;
}

TEST(BaseAndDir, Posix) {
    // A trailing slash affects the two functions differently: for "/opt/agent/" the base is still
    // "agent", while the directory is what precedes the last slash, "/opt/agent".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        // path, base, dir
        {"", ".", "."},
        {"plugin", "plugin", "."},
        {"./plugin", "plugin", "."},
        {"/opt/agent/plugin", "plugin", "/opt/agent"},
        {"/opt//agent/./bin/../plugin", "plugin", "/opt/agent"},
        {"/plugin", "plugin", "/"},
        {"/opt/agent/", "agent", "/opt/agent"},
        {"/", "/", "/"},
        {"a\\b.exe", "a\\b.exe", "."},
    };
    for (const auto& [path, base, dir] : cases) {
        EXPECT_EQ(util::baseName(path), base) << path;
        EXPECT_EQ(util::dirName(path), dir) << path;
    }
}
#else
// Windows: both separators, volume prefixes kept, backslashes out.
TEST(CleanPath, Windows) {
    // A drive without a slash is relative, so "C:a\..\..\b" keeps one ".." and gives "C:..\b";
    // "C:\..\a" is rooted and drops it.
    const Case cases[] = {
        {"", "."},
        {"./malware-detection_agent_plugin_cfg.json", "malware-detection_agent_plugin_cfg.json"},
        {"a/b\\..\\c", "a\\c"},
        {"C:/agent//plugins/./x.json", "C:\\agent\\plugins\\x.json"},
        {"C:\\..\\a", "C:\\a"},
        {"C:", "C:."},
        {"C:a\\..\\..\\b", "C:..\\b"},
        {"\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
        {"\\\\host\\share", "\\\\host\\share"},
        {"/a/../b", "\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::cleanPath(c.in), c.want) << c.in;
}

TEST(BaseAndDir, Windows) {
    EXPECT_EQ(util::baseName("C:\\agent\\plugins\\scan.exe"), "scan.exe");
    EXPECT_EQ(util::dirName("C:\\agent\\plugins\\scan.exe"), "C:\\agent\\plugins");
    EXPECT_EQ(util::baseName("scan.exe"), "scan.exe");
    EXPECT_EQ(util::dirName("scan.exe"), ".");
    EXPECT_EQ(util::dirName("C:/agent/scan.exe"), "C:\\agent");
    // The share's root keeps its closing backslash, unlike an ordinary directory such as
    // "C:\agent".
    EXPECT_EQ(util::dirName("\\\\host\\share\\scan.exe"), "\\\\host\\share\\");
}
#endif

}  // namespace
