// What --check-config reports about a configuration file, without starting anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/plugin-host/check_config.hpp"

namespace pluginhost {
namespace {

namespace fs = std::filesystem;

// The return value of `checkConfig` and all it printed, kept together so that a failed expectation
// can show the report.
struct Checked {
    int status;
    std::string text;
};

// Gives each test its own directory with an events file, and runs `checkConfig` on JSON built from
// fragments.
class CheckConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mdp-check-config-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The text after the empty line is there to be left out: the first case expects "2
        // events", so counting stops at the empty line.
        std::ofstream(dir_ / "events.txt") << "one\ntwo\n\nafter the empty line\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `members` are added to a configuration whose events file exists.
    Checked check(const std::string& members, bool withEvents = true) {
        // With `withEvents` false the members bring their own "detector", which would otherwise
        // appear twice in the object. The comma is added only when members follow, so empty
        // members still give valid JSON.
        std::string json = "{";
        if (withEvents) {
            json +=
                R"("detector": {"malwareSource": )" + quoted((dir_ / "events.txt").string()) + "}";
            if (!members.empty()) json += ", ";
        }
        json += members + "}";
        return checkText(json);
    }
    // Takes the whole file text, so a test can also pass something that is not JSON.
    Checked checkText(const std::string& json) {
        const fs::path path = dir_ / "config.json";
        std::ofstream(path, std::ios::binary) << json;
        std::FILE* out = std::tmpfile();
        const int status = checkConfig(path.string(), out);
        // The report ends at the current position, so without going back to the start the loop
        // below would read nothing.
        std::rewind(out);
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
        std::fclose(out);
        return {status, text};
    }
    // Makes a JSON string of a path by escaping backslashes and quotes: `C:\t` becomes `"C:\\t"`.
    // Control characters are not handled.
    static std::string quoted(std::string text) {
        std::string out = "\"";
        for (char c : text)
            out += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    }

    fs::path dir_;
};

TEST_F(CheckConfig, FindingsAndVerdicts) {
    struct Case {
        std::string members;
        int status;
        std::vector<std::string> expected;
    };
    // Warnings leave the status at 0, errors make it 1. In the second case "loglevel" adds nothing
    // to the single warning for "detectr", so keys match whatever their case. Level names do too,
    // as "eRRoR" passes, but " error " does not: spaces are not trimmed. The case with two bad
    // durations expects both errors, so checking goes on after the first.
    const std::vector<Case> cases = {
        {"", 0, {"events file", ": 2 events", ": would run (0 errors, 0 warnings)"}},
        {R"("detectr": {}, "loglevel": "debug")",
         0,
         {R"(warning: unknown key "detectr": the plugin ignores it)",
          ": would run, with warnings (0 errors, 1 warnings)"}},
        {R"("brokerPath": {"errors": "/e", "dato": "/d"})",
         0,
         {R"(warning: key "brokerPath.errors" is read but nothing uses it)",
          R"(warning: unknown key "brokerPath.dato")"}},
        {R"("logLevel": "verbose")",
         0,
         {R"("logLevel": "verbose" is not a level name)", "INFO is used"}},
        {R"("logLevel": " error ")", 0, {R"("logLevel": " error " is not a level name)"}},
        {R"("logLevel": "eRRoR")", 0, {": would run (0 errors, 0 warnings)"}},
        {R"("shutdownTimeout": 10, "pipeDialTimeout": "1 m")",
         1,
         {R"(error: "shutdownTimeout": time: missing unit in duration "10")",
          R"(error: "pipeDialTimeout": time: unknown unit " m" in duration "1 m")",
          ": would not run (2 errors"}},
        {R"("EnableSecDescOnNamedPipe": "yes", "agentPath": {"data": 5})",
         1,
         {R"(error: "EnableSecDescOnNamedPipe" must be true or false, not "yes")",
          R"(error: "agentPath.data" must be a string, not 5)"}},
        {R"("pluginPath": "/stop")", 1, {R"(error: "pluginPath" must be an object)"}},
    };
    for (const Case& c : cases) {
        const Checked got = check(c.members);
        // EXPECT rather than ASSERT lets the remaining cases run after a failure; the members
        // printed with it tell which case failed.
        EXPECT_EQ(got.status, c.status) << c.members << "\n" << got.text;
        for (const std::string& part : c.expected) {
            // Looks for each part on its own, so neither the order of the findings nor the text
            // between them is fixed.
            EXPECT_NE(got.text.find(part), std::string::npos) << c.members << "\n" << got.text;
        }
    }
}

TEST_F(CheckConfig, WhatOnlyThePluginsOwnReadingFinds) {
    const Checked syntax = checkText("{not json");
    EXPECT_EQ(syntax.status, 1);
    EXPECT_NE(syntax.text.find(
                  "error: the plugin refuses it: backfill config from JSON file: parse config:"),
              std::string::npos)
        << syntax.text;

    // "0s" is a well-formed duration, unlike the bad ones in the table above; it is refused for
    // its value. The default events file is left out because the members define "detector"
    // themselves.
    const Checked delay = check(R"("detector": {"eventsDelay": "0s"})", false);
    EXPECT_EQ(delay.status, 1);
    EXPECT_NE(delay.text.find("invalid events delay 0s"), std::string::npos) << delay.text;
}

// The detector never stops the plugin for its events file: it stands by or waits.
TEST_F(CheckConfig, EventsFileTroubleIsAWarning) {
    // A relative name, so the test relies on no file of that name in the working directory. The
    // expected text holds the name as configured, not an absolute path.
    const Checked missing = checkText(R"({"detector": {"malwareSource": "no-such-events.txt"}})");
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.text.find("warning: events file (relative paths are taken from the working "
                                "directory): open data file: open no-such-events.txt"),
              std::string::npos)
        << missing.text;
    EXPECT_NE(missing.text.find(": would run, with warnings"), std::string::npos) << missing.text;

    // The same trouble with "follow" on gets a different message: a missing file is something to
    // wait for. The status is 0 in both.
    const Checked later = check(R"("detector": {"follow": true, "malwareSource": )" +
                                    quoted((dir_ / "later.txt").string()) + "}",
                                false);
    EXPECT_EQ(later.status, 0);
    EXPECT_NE(later.text.find("does not exist yet: the plugin waits for it"), std::string::npos)
        << later.text;

    const Checked followed = check(R"("detector": {"follow": true, "malwareSource": )" +
                                       quoted((dir_ / "events.txt").string()) + "}",
                                   false);
    EXPECT_NE(followed.text.find("followed as it grows"), std::string::npos) << followed.text;
    // The parenthesis right after "run" matters: with a warning the verdict would read "would run,
    // with warnings" and not match.
    EXPECT_NE(followed.text.find(": would run (0 errors"), std::string::npos) << followed.text;
}

}  // namespace
}  // namespace pluginhost
