/*
 * Runs a small application with one command through runApplication and checks which action ran,
 * with which arguments, what was printed and which error came back. Fixture builds the application
 * anew on each run and keeps the results, while StringWriter gathers the output in memory. Nothing
 * clears those results between runs, so each case takes a new Fixture and reads it once run() has
 * returned.
 */
#include "common/app/detail/shell.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using app::detail::Application;
using app::detail::Command;

class StringWriter : public base::Writer {
  public:
    // Takes the whole span and reports no error, so short or failed writes don't occur here.
    // Successive writes are joined, so the checks don't depend on how the output is split.
    base::IoResult Write(std::span<const char> b) override {
        text.append(b.data(), b.size());
        return {b.size(), {}};
    }
    std::string text;
};

// Runs a test application and remembers which action ran with which arguments.
struct Fixture {
    // Unset means the action did not run; a set but empty list means it ran with no arguments, as
    // for {"--version=0", "-help=f"}.
    std::optional<std::vector<std::string>> defaultArgs;
    std::optional<std::vector<std::string>> versionArgs;
    StringWriter out;
    base::Error err;

    Fixture& run(std::vector<std::string> args) {
        Application a;
        a.name = "scan.exe";
        a.helpName = "./bin/scan";
        a.argsUsage = "[CONFIG] [PIPE]";
        a.arguments = {{"CONFIG", "the settings (default: scan.json)"}, {"PIPE", "a pipe"}};
        a.usage = "Scanner";
        a.version = "1.2.3";
        a.copyright = "(c) Us";
        a.commands.push_back(Command{"Version",
                                     {"Version"},
                                     "Binary Version Information",
                                     "",
                                     "Scan Product",
                                     [this](const auto& rest) {
                                         versionArgs = rest;
                                         return base::Error();
                                     }});
        // Fails on purpose: finding this message in err, with nothing printed, shows that an
        // action's own error is passed on without usage text.
        a.action = [this](const auto& rest) {
            defaultArgs = rest;
            return base::newError("from run");
        };
        // The program path goes first, as in argv. It differs from both name and helpName, so help
        // text built from it would not match.
        args.insert(args.begin(), "/opt/scan");
        err = app::detail::runApplication(a, args, out);
        return *this;
    }
};

using Args = std::vector<std::string>;

TEST(Shell, DefaultActionGetsWhatIsLeft) {
    // Each pair holds the input and what the default action must receive. In {"-h=false", "a"} the
    // flag is consumed and turns help off, which leaves {"a"}; a lone "-" counts as a word and is
    // kept.
    const std::pair<Args, Args> cases[] = {
        {{}, {}},
        {{"cfg.json", "x", "srv", "cli", "none"}, {"cfg.json", "x", "srv", "cli", "none"}},
        {{"version"}, {"version"}},                    // commands match with their case
        {{"VERSION", "-x"}, {"VERSION", "-x"}},        // flags stop at the first word
        {{"--", "-h", "Version"}, {"-h", "Version"}},  // "--" ends the flags
        {{"-", "a"}, {"-", "a"}},
        {{"-h=false", "a"}, {"a"}},
        {{"--version=0", "-help=f"}, {}},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Fixture f;
        f.run(args);
        ASSERT_TRUE(f.defaultArgs);
        EXPECT_EQ(*f.defaultArgs, want);
        EXPECT_EQ(f.err.message(), "from run");
        EXPECT_EQ(f.out.text, "");
    }
}

TEST(Shell, HelpAndVersionFlags) {
    // One dash or two make no difference, help wins over version in {"-v", "-h"}, and the "-x"
    // after the word "x" is not parsed as a flag.
    for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"-help"}, Args{"--h"},
                             Args{"-h", "x", "-x"}, Args{"-v", "-h"}, Args{"-h=true", "cfg"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Fixture f;
        f.run(args);
        EXPECT_FALSE(f.err);
        EXPECT_FALSE(f.defaultArgs);
        // rfind from position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(f.out.text.rfind("NAME:\n   scan.exe - Scanner\n", 0), 0u) << f.out.text;
    }
    // With {"-version", "Version"} the flag wins and the command's action must not run.
    for (const Args& args : {Args{"-v"}, Args{"--version"}, Args{"-version", "Version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Fixture f;
        f.run(args);
        EXPECT_FALSE(f.err);
        EXPECT_FALSE(f.defaultArgs);
        EXPECT_FALSE(f.versionArgs);
        EXPECT_EQ(f.out.text, "scan.exe version 1.2.3\n");
    }
}

TEST(Shell, AppHelpListsEverything) {
    Fixture f;
    f.run({"help"});
    EXPECT_FALSE(f.err);
    const std::string& h = f.out.text;
    // Parts are searched for separately, so their order is not checked. Names are padded to the
    // longest plus two spaces: "PIPE" gets four to line up with "CONFIG".
    for (const char* part :
         {"NAME:\n   scan.exe - Scanner\n",
          "USAGE:\n   ./bin/scan [CONFIG] [PIPE]\n   ./bin/scan [global options] command",
          "ARGUMENTS:\n   CONFIG  the settings (default: scan.json)\n   PIPE    a pipe\n", "1.2.3",
          "help, h", "Shows a list of commands or help for one command",
          "Scan Product:", "Version, Version", "Binary Version Information", "--help, -h",
          "show help", "--version, -v", "print the version", "COPYRIGHT:\n   (c) Us\n"}) {
        EXPECT_NE(h.find(part), std::string::npos) << part << "\n" << h;
    }
    Fixture alias;
    alias.run({"h"});
    EXPECT_EQ(alias.out.text, h);
}

TEST(Shell, UsageErrors) {
    // All leading flags are parsed before one takes effect, so {"-v", "-x"} is an error and prints
    // no version. Messages name the flag with one dash and without its value.
    const std::pair<Args, std::string> cases[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"--xyz=1", "Version"}, "flag provided but not defined: -xyz"},
        {{"-v", "-x"}, "flag provided but not defined: -x"},
        {{"---h"}, "bad flag syntax: ---h"},
        {{"-=h"}, "bad flag syntax: -=h"},
        {{"-h=maybe"}, "invalid boolean value \"maybe\" for -h: parse error"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Fixture f;
        f.run(args);
        ASSERT_TRUE(f.err);
        EXPECT_EQ(f.err.message(), message);
        EXPECT_FALSE(f.defaultArgs);
        // The application form has a full stop and a blank line before the help; the command form,
        // checked in the Commands test, has a colon and a single line break.
        const std::string head = "Incorrect Usage. " + message + "\n\nNAME:\n";
        EXPECT_EQ(f.out.text.rfind(head, 0), 0u) << f.out.text;
    }
}

TEST(Shell, Commands) {
    {
        Fixture f;
        // The "--" is dropped and lets "-x" through as a plain argument.
        f.run({"Version", "extra", "--", "-x"});
        EXPECT_FALSE(f.err);
        ASSERT_TRUE(f.versionArgs);
        EXPECT_EQ(*f.versionArgs, (Args{"extra", "-x"}));
        EXPECT_FALSE(f.defaultArgs);
        EXPECT_EQ(f.out.text, "");
    }
    // Unlike the global flags, a command's flags are still recognised after a word, as in
    // {"Version", "a", "--help"}. Words after the help topic are ignored.
    for (const Args& args : {Args{"Version", "-h"}, Args{"Version", "a", "--help"},
                             Args{"help", "Version"}, Args{"h", "Version", "more"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Fixture f;
        f.run(args);
        EXPECT_FALSE(f.err);
        EXPECT_FALSE(f.versionArgs);
        EXPECT_EQ(
            f.out.text.rfind("NAME:\n   ./bin/scan Version - Binary Version Information\n", 0), 0u)
            << f.out.text;
        EXPECT_NE(f.out.text.find("CATEGORY:\n   Scan Product\n"), std::string::npos);
    }
    {
        Fixture f;
        // "-v" is a flag of the application only, so after the command name it is undefined and
        // the action is not run.
        f.run({"Version", "x", "-v"});
        ASSERT_TRUE(f.err);
        EXPECT_EQ(f.err.message(), "flag provided but not defined: -v");
        EXPECT_FALSE(f.versionArgs);
        EXPECT_EQ(f.out.text.rfind("Incorrect Usage: flag provided but not defined: -v\nNAME:\n"
                                   "   ./bin/scan Version - ",
                                   0),
                  0u)
            << f.out.text;
    }
    {
        Fixture f;
        f.run({"help", "nothing"});
        ASSERT_TRUE(f.err);
        EXPECT_EQ(f.err.message(), "No help topic for 'nothing'");
    }
}

}  // namespace
