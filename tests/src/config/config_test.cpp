/*
 * Checks what config::New makes of an argument list: a finished PluginConfig, or an error whose
 * text and chain of causes are compared closely. A typical test makes a TempDir, writes a JSON
 * file there, passes its path as the second argument and then looks at the result. Success is
 * asserted before conf.value() is dereferenced. Where the reason comes from the system or the JSON
 * reader, a test compares only the start of the message or asks testsupport for the expected text.
 */
#include "src/config/config.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using base::Duration;
using testsupport::TempDir;
// Scales the expected durations: 10 * kSecond is ten seconds and kSecond / 2 is 500ms.
constexpr int64_t kSecond = Duration::Second;

// The defaults written out as a file would state them. This text and expectDefaults must change
// together, because the first test expects it to give the same result as an empty object.
constexpr const char* kAllDefaults =
    R"({"pluginPath": {"shutdown": "/malware/shutdown"}, "agentPath": {"data": "/malware/data"}, "brokerPath": {"data": "/malwareDetection", "errors": "/errors"}, "detector": {"malwareSource": "malware-events.txt", "eventsDelay": "1s"}, "logLevel": "INFO", "shutdownTimeout": "10s", "pipeDialTimeout": "1m", "EnableSecDescOnNamedPipe": false})";

// Reads the detector values through the MalwareSource() and EventsDelay() accessors, while the
// override test reads the Detector fields directly, so both ways in are covered. EXPECT rather
// than ASSERT lets one run report each wrong field.
void expectDefaults(const config::PluginConfig& c) {
    EXPECT_EQ(c.PluginPath.Shutdown, "/malware/shutdown");
    EXPECT_EQ(c.AgentPath.Data, "/malware/data");
    EXPECT_EQ(c.BrokerPath.Data, "/malwareDetection");
    EXPECT_EQ(c.BrokerPath.Errors, "/errors");
    EXPECT_EQ(c.MalwareSource(), "malware-events.txt");
    EXPECT_EQ(c.EventsDelay(), Duration(kSecond));
    EXPECT_EQ(c.LogLevel, logger::INFO);
    EXPECT_EQ(c.ShutdownTimeout, Duration(10 * kSecond));
    EXPECT_EQ(c.Pipes.DialTimeout, Duration(60 * kSecond));
    EXPECT_FALSE(c.EnableSecurityDescriptor);
}

TEST(New, EmptyObjectAndDocumentedDefaultsAgree) {
    TempDir dir;
    // The empty object leaves everything to the filling of defaults, while the second document
    // sends the same values through the parser.
    for (const char* doc : {"{}", kAllDefaults}) {
        SCOPED_TRACE(doc);
        const std::string file = dir.write("cfg.json", doc);
        // The places count: index 1 is the config file, 3 the server pipe, 4 the client pipe and 5
        // the logger pipe, as the checks below show.
        auto conf = config::New({"plugin.exe", file, "", "srv", "cli", "none"});
        ASSERT_TRUE(conf.ok()) << conf.error().message();
        expectDefaults(*conf.value());
        EXPECT_EQ(conf.value()->ConfigFile, file);
        EXPECT_EQ(conf.value()->Pipes.Server, "srv");
        EXPECT_EQ(conf.value()->Pipes.Client, "cli");
        EXPECT_EQ(conf.value()->Pipes.LoggerPipe, "none");
    }
}

TEST(New, FileOverridesDefaultsAndArgumentsFillPipes) {
    TempDir dir;
    // brokerPath gives only "errors", so its "data" must keep the default: a block in the file is
    // merged, not replaced as a whole. The doubled backslashes are JSON escapes, so the expected
    // C++ strings hold single ones.
    const std::string file = dir.write("cfg.json", R"({
        "pluginPath": {"shutdown": "/stop"},
        "agentPath": {"data": "/events"},
        "brokerPath": {"errors": "/errs"},
        "detector": {"malwareSource": "C:\\events.txt", "eventsDelay": "1m30s",
                     "follow": true, "stateFile": "C:\\state\\events.state"},
        "logLevel": "Warn",
        "shutdownTimeout": "2s",
        "pipeDialTimeout": "500ms",
        "EnableSecDescOnNamedPipe": true
    })");
    // With only two arguments no pipe is named, so the three pipe names checked at the end must be
    // the built-in ones.
    auto conf = config::New({"plugin.exe", file});
    ASSERT_TRUE(conf.ok()) << conf.error().message();
    const config::PluginConfig& c = *conf.value();
    EXPECT_EQ(c.PluginPath.Shutdown, "/stop");
    EXPECT_EQ(c.AgentPath.Data, "/events");
    EXPECT_EQ(c.BrokerPath.Data, "/malwareDetection");
    EXPECT_EQ(c.BrokerPath.Errors, "/errs");
    EXPECT_EQ(c.Detector.MalwareSource, "C:\\events.txt");
    // 1m30s is 60 + 30 = 90 seconds.
    EXPECT_EQ(c.Detector.EventsDelay, Duration(90 * kSecond));
    EXPECT_TRUE(c.Detector.Follow);
    EXPECT_EQ(c.Detector.StateFile, "C:\\state\\events.state");
    EXPECT_EQ(c.LogLevel, logger::WARN);
    EXPECT_EQ(c.ShutdownTimeout, Duration(2 * kSecond));
    EXPECT_EQ(c.Pipes.DialTimeout, Duration(kSecond / 2));
    EXPECT_TRUE(c.EnableSecurityDescriptor);
    EXPECT_EQ(c.Pipes.Server, R"(\\.\pipe\CoreToMalware)");
    EXPECT_EQ(c.Pipes.Client, R"(\\.\pipe\MalwareToCore)");
    EXPECT_EQ(c.Pipes.LoggerPipe, R"(\\.\pipe\logger)");
}

TEST(New, ErrorChains) {
    TempDir dir;
    // A bare number reaches the duration parser as the text 10, which fails for want of a unit.
    const std::string bare = dir.write("bare.json", R"({"shutdownTimeout": 10})");
    const std::string nul = dir.write("null.json", R"({"detector": {"eventsDelay": null}})");
    const std::string syntax = dir.write("syntax.json", "{\"a\": }");

    auto a = config::New({"p", bare});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message(),
              "backfill config from JSON file: parse config: time: missing unit in duration "
              "\"10\"");
    auto b = config::New({"p", nul});
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message(),
              "backfill config from JSON file: parse config: time: invalid duration \"null\"");
    auto c = config::New({"p", syntax});
    ASSERT_FALSE(c.ok());
    // The rest of this message is the JSON reader's own, so only the prefix is fixed. rfind with
    // start position 0 can match nowhere but at the front, which makes it a starts-with test.
    EXPECT_EQ(c.error().message().rfind("backfill config from JSON file: parse config: ", 0), 0u)
        << c.error().message();

    // Each layer keeps its cause attached.
    base::Error cause = a.error().unwrap();
    // The first unwrap takes off "backfill config from JSON file: ", the second "parse config: ",
    // which leaves the bare duration error.
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause.message().rfind("parse config: ", 0), 0u);
    ASSERT_TRUE(cause.unwrap());
    EXPECT_EQ(cause.unwrap().message(), "time: missing unit in duration \"10\"");
}

TEST(New, MissingFileNamesBothPaths) {
    TempDir dir;
    // The "read file" part of the message quotes this path as given, while the "open" part shows
    // it with "sub/.." folded away.
    const std::string uncleaned = dir.path().string() + "/sub/../missing.json";
    const std::string cleaned = dir.path().string() + testsupport::kPathSeparator + "missing.json";
    auto conf = config::New({"p", uncleaned});
    ASSERT_FALSE(conf.ok());
    const base::Error& err = conf.error();
    EXPECT_EQ(err.message(), "backfill config from JSON file: read file " + uncleaned + ": open " +
                                 cleaned + ": " + testsupport::fileNotFoundText());
    // Four texts, each the cause of the one before.
    ASSERT_TRUE(err.unwrap());
    ASSERT_TRUE(err.unwrap().unwrap());
    EXPECT_EQ(err.unwrap().unwrap().message(),
              "open " + cleaned + ": " + testsupport::fileNotFoundText());
    // The chain ends at the open error: the system's reason is part of its text, not a further
    // cause.
    EXPECT_FALSE(err.unwrap().unwrap().unwrap());

    // For a directory the message names the read step instead of the open step.
    auto isDir = config::New({"p", dir.path().string()});
    ASSERT_FALSE(isDir.ok());
    EXPECT_EQ(isDir.error().message(), "backfill config from JSON file: read file " +
                                           dir.path().string() + ": read " + dir.path().string() +
                                           ": is a directory");
}

TEST(New, APathWithANulByteIsRefusedRatherThanCut) {
    TempDir dir;
    dir.write("cfg.json", "{}");
    // The NUL goes in as a one-character std::string, since inside a plain literal it would end
    // the text being appended. A path cut at the NUL would name the existing cfg.json and load
    // without an error.
    const std::string path = dir.path().string() + testsupport::kPathSeparator + "cfg.json" +
                             std::string(1, '\0') + "more";
    auto conf = config::New({"p", path});
    ASSERT_FALSE(conf.ok());
    EXPECT_EQ(conf.error().message().rfind(
                  "backfill config from JSON file: read file " + path + ": open " + path + ": ", 0),
              0u)
        << conf.error().message();
}

TEST(New, ReadsTheCleanedPath) {
    TempDir dir;
    dir.write("conf/cfg.json", R"({"agentPath":{"data":"/found"}})");
    // "nowhere" does not exist: only a lexical ".." makes this path work.
    auto conf = config::New({"p", dir.path().string() + "//nowhere/../conf/./cfg.json"});
    ASSERT_TRUE(conf.ok()) << conf.error().message();
    EXPECT_EQ(conf.value()->AgentPath.Data, "/found");
}

TEST(New, DefaultFileIsInTheWorkingDirectory) {
    TempDir dir;
    dir.write("malware-detection_agent_plugin_cfg.json", R"({"logLevel":"error"})");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto conf = config::New({"p"});
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // which could leave the test early, and before TempDir removes the directory.
    std::filesystem::current_path(old);
    ASSERT_TRUE(conf.ok()) << conf.error().message();
    EXPECT_EQ(conf.value()->ConfigFile, "./malware-detection_agent_plugin_cfg.json");
    EXPECT_EQ(conf.value()->LogLevel, logger::ERROR);
}

TEST(New, RefusesANonPositiveEventsDelay) {
    TempDir dir;
    // Each document is paired with the delay as the message prints it; the plain number 0 also
    // appears as 0s.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"detector":{"eventsDelay":0}})", "0s"},
        {R"({"detector":{"eventsDelay":"0s"}})", "0s"},
        {R"({"detector":{"eventsDelay":"-1.5s"}})", "-1.5s"},
    };
    for (const auto& [doc, shown] : cases) {
        auto conf = config::New({"p", dir.write("cfg.json", doc)});
        ASSERT_FALSE(conf.ok()) << doc;
        EXPECT_EQ(conf.error().message(),
                  std::string("backfill config from JSON file: invalid events delay ") + shown +
                      ": must be greater than zero");
    }
    // Zero and negative time-outs stay accepted.
    auto ok = config::New(
        {"p", dir.write("cfg.json", R"({"shutdownTimeout":0,"pipeDialTimeout":"-1s"})")});
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok.value()->ShutdownTimeout, Duration(0));
}

}  // namespace
