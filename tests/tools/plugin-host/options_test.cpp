// plugin-host's command line: every usage error names the option at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/plugin-host/options.hpp"

namespace pluginhost {
namespace {

// Feeds argument lists to parseOptions and checks either the exact error text or the parsed
// fields. The number passed beside the list ends up in the default pipe names, as the 7 does in
// plugin-host-7-server. Each test asserts the outcome first, because error() and the fields are
// only looked at once it is known which of the two the result holds.
TEST(PluginHostOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Messages are compared whole, so a change of wording in the parser has to be made here too.
    // The --frobnicate=3 case shows that the name is cut at the equals sign before it is reported.
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--frobnicate", "3"}, "unknown option --frobnicate"},
        {{"--frobnicate=3"}, "unknown option --frobnicate"},
        {{"-x"}, "unknown option -x"},
        {{"stray"}, "unexpected argument \"stray\""},
        {{"--events"}, "--events needs a value"},
        {{"--events", "many"}, "--events: not a number: \"many\""},
        {{"--hold-after=-1"}, "--hold-after: not a number: \"-1\""},
        {{"--status=42"}, "--status: not a status: 42"},
        {{"--after", "soon"}, "--after: time: invalid duration \"soon\""},
        {{"--append-every"}, "--append-every needs a value"},
        {{"--append-every", "0s"}, "--append-every: not a positive duration: 0s"},
        {{"--append-every=often"}, "--append-every: time: invalid duration \"often\""},
    };
    for (const Case& c : cases) {
        auto parsed = parseOptions(c.args, 1);
        // The message reads the first argument, so a case needs at least one.
        ASSERT_FALSE(parsed.ok()) << c.args.front();
        EXPECT_EQ(parsed.error().message(), c.error);
    }
}

TEST(PluginHostOptions, ValuesAfterTheOptionOrAfterEquals) {
    // --share-interrupts takes no value: the --append-every behind it must still be read as an
    // option.
    auto parsed =
        parseOptions({"--events=3", "--events-file", "e.txt", "--check-config=c.json", "--logger",
                      "none", "--share-interrupts", "--append-every=250ms", "--hold-after", "2"},
                     7);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->stopAfterEvents, 3);
    EXPECT_EQ(parsed->eventsFile, "e.txt");
    EXPECT_EQ(parsed->checkConfig, "c.json");
    EXPECT_EQ(parsed->loggerPipe, "none");
    // Asserted before the next line, since reading through an empty optional is undefined.
    ASSERT_TRUE(parsed->appendEvery.has_value());
    EXPECT_EQ(parsed->appendEvery->count(), (250 * base::Duration::Millisecond));
    // --server was not given, so the default name stays, while --logger above replaced its own.
    EXPECT_EQ(parsed->serverPipe, "\\\\.\\pipe\\plugin-host-7-server");
    EXPECT_TRUE(parsed->plugin.empty());
    EXPECT_TRUE(parsed->shareInterrupts);
    EXPECT_EQ(parsed->holdAfter, 2);
}

TEST(PluginHostOptions, EachOptionSetsItsValue) {
    auto parsed = parseOptions(
        {"--plugin", "p.exe", "--config", "c.json", "--server", "s", "--client", "c", "--logger",
         "l", "--status", "503", "--after", "1m30s", "--shutdown-path", "/stop"},
        7);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->plugin, "p.exe");
    EXPECT_EQ(parsed->config, "c.json");
    EXPECT_EQ(parsed->serverPipe, "s");
    EXPECT_EQ(parsed->clientPipe, "c");
    EXPECT_EQ(parsed->loggerPipe, "l");
    EXPECT_EQ(parsed->status, 503);
    ASSERT_TRUE(parsed->stopAfter.has_value());
    // 1m30s is 60 + 30 = 90 seconds.
    EXPECT_EQ(parsed->stopAfter->count(), 90 * base::Duration::Second);
    EXPECT_EQ(parsed->shutdownPath, "/stop");
    EXPECT_FALSE(parsed->help);
}

TEST(PluginHostOptions, DefaultsWithoutOptions) {
    auto parsed = parseOptions({}, 7);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->serverPipe, "\\\\.\\pipe\\plugin-host-7-server");
    EXPECT_EQ(parsed->clientPipe, "\\\\.\\pipe\\plugin-host-7-client");
    EXPECT_EQ(parsed->loggerPipe, "\\\\.\\pipe\\plugin-host-7-logger");
    EXPECT_EQ(parsed->status, 200);
    EXPECT_EQ(parsed->shutdownPath, "/malware/shutdown");
    // An empty optional keeps "not given" apart from a given zero.
    EXPECT_FALSE(parsed->stopAfterEvents.has_value());
    EXPECT_FALSE(parsed->stopAfter.has_value());
    EXPECT_FALSE(parsed->appendEvery.has_value());
    EXPECT_FALSE(parsed->shareInterrupts);
    EXPECT_FALSE(parsed->help);
}

TEST(PluginHostOptions, HelpInEitherSpelling) {
    for (const char* flag : {"-h", "--help"}) {
        // The flag comes after a complete option, and help is a field of a successful result, not
        // an error.
        auto parsed = parseOptions({"--events", "2", flag}, 1);
        ASSERT_TRUE(parsed.ok()) << flag << ": " << parsed.error().message();
        EXPECT_TRUE(parsed->help) << flag;
    }
}

}  // namespace
}  // namespace pluginhost
