/*
 * Pins down how logger settings behave: the level and destination constants, the Config accessors
 * that supply defaults, and the JSON form in both directions. Decoding a level or destination does
 * not fail on unknown text but falls back to INFO or FILE, while Config decoding returns an error
 * for malformed text or a wrong member type. Several accessors write the default they return into
 * the field, so calling one can change the Config.
 */
#include "common/runtime/logger/config.hpp"

#include <gtest/gtest.h>

#include "common/runtime/util/util.hpp"
#include "tests/support/system.hpp"

namespace logger {
namespace {

// Names are padded to six characters, so OFF carries three blanks, while value holds the JSON text
// with its quotes, which MarshalJSON returns unchanged.
TEST(LogLevelTest, ConstantsCarryOrderSixColumnNameAndQuotedValue) {
    struct Row {
        LogLevel level;
        int order;
        std::string_view name;
        std::string_view value;
    };
    const Row rows[] = {
        {OFF, 0, "OFF   ", "\"OFF\""},      {FATAL, 10, "FATAL ", "\"FATAL\""},
        {ERROR, 20, "ERROR ", "\"ERROR\""}, {WARN, 30, "WARN  ", "\"WARN\""},
        {INFO, 40, "INFO  ", "\"INFO\""},   {DEBUG, 50, "DEBUG ", "\"DEBUG\""},
        {TRACE, 60, "TRACE ", "\"TRACE\""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.level.order, r.order);
        EXPECT_EQ(r.level.name, r.name);
        EXPECT_EQ(r.level.name.size(), 6u);
        EXPECT_EQ(r.level.value, r.value);
        EXPECT_EQ(r.level.MarshalJSON(), r.value);
    }
    // Compared whole: the same order with another name is another level.
    EXPECT_NE((LogLevel{40, "INFO  ", ""}), INFO);
}

// Blanks outside the quotes are trimmed and letter case is ignored, but blanks inside the quotes
// count, so " DEBUG" gives INFO. Unknown text, a number, null and empty input also give INFO,
// without an error.
TEST(LogLevelTest, UnmarshalJSONMatchesTrimmedUpperCaseAndFallsBackToInfo) {
    const std::pair<std::string_view, LogLevel> cases[] = {
        {"\"debug\"", DEBUG}, {"\"Debug\"", DEBUG}, {"\"DEBUG\"", DEBUG},  {"  \"trace\"\n", TRACE},
        {"\"off\"", OFF},     {"\"fatal\"", FATAL}, {"\"WARNING\"", INFO}, {"\"DE BUG\"", INFO},
        {"\" DEBUG\"", INFO}, {"40", INFO},         {"null", INFO},        {"", INFO},
    };
    for (const auto& [raw, want] : cases) {
        // None of the rows expects ERROR, so a decode that left the level untouched would be
        // noticed.
        LogLevel level = ERROR;
        EXPECT_FALSE(level.UnmarshalJSON(raw)) << raw;
        EXPECT_EQ(level, want) << raw;
    }
}

TEST(LogLevelTest, EveryLevelRoundTripsThroughItsJSONForm) {
    for (const LogLevel& level : {OFF, FATAL, ERROR, WARN, INFO, DEBUG, TRACE}) {
        LogLevel back;
        ASSERT_FALSE(back.UnmarshalJSON(level.MarshalJSON()));
        EXPECT_EQ(back, level) << level.name;
    }
}

// MEMORY exists as a constant, yet its text reads as FILE. That is why the round trip below leaves
// it out.
TEST(DestinationTest, UnmarshalJSONKnowsFourDestinationsAndFallsBackToFile) {
    const std::pair<std::string_view, Destination> cases[] = {
        {"\"stderr\"", STDERR}, {"\"Stdout\"", STDOUT}, {"\"discard\"", DISCARD},
        {"\"FILE\"", FILE},     {"\"memory\"", FILE},   {"\"MEMORY\"", FILE},
        {"\"console\"", FILE},  {"null", FILE},
    };
    for (const auto& [raw, want] : cases) {
        Destination d = STDERR;
        // The start value must differ from the expected one, or a decode that did nothing would
        // pass.
        if (want == STDERR) d = DISCARD;
        EXPECT_FALSE(d.UnmarshalJSON(raw)) << raw;
        EXPECT_EQ(d, want) << raw;
    }
    for (const Destination& d : {FILE, STDOUT, STDERR, DISCARD}) {
        Destination back;
        ASSERT_FALSE(back.UnmarshalJSON(d.MarshalJSON()));
        EXPECT_EQ(back, d);
    }
}

// Equality has to look past order, because MEMORY and STDOUT share it; code that compares order
// alone cannot tell them apart.
TEST(DestinationTest, MemorySharesStdoutOrderButIsDistinctAndValid) {
    EXPECT_EQ(MEMORY.order, STDOUT.order);
    EXPECT_NE(MEMORY, STDOUT);
    EXPECT_TRUE(MEMORY.valid());
    EXPECT_FALSE(Destination{}.valid());
    EXPECT_FALSE((Destination{5, "\"X\""}.valid()));

    Config unset;
    EXPECT_EQ(unset.destination(), FILE);
    EXPECT_EQ(unset.Destination, FILE);  // stored back
    Config memory;
    memory.Destination = MEMORY;
    EXPECT_EQ(memory.destination(), MEMORY);
}

TEST(ConfigTest, AccessorsFillDefaultsAndStoreThemBack) {
    Config c;
    // Values that are not positive, here -1 and 0, are replaced: the size becomes 20, the age 30
    // and the backups 5. The fields are read after the accessor calls to show that these values
    // were stored.
    c.MaxSize = -1;
    c.MaxAge = 0;
    c.MaxBackups = 0;
    EXPECT_EQ(c.maxSize(), 20);
    EXPECT_EQ(c.maxAge(), 30);
    EXPECT_EQ(c.maxBackups(), 5);
    EXPECT_EQ(c.MaxSize, 20);
    EXPECT_EQ(c.MaxAge, 30);
    EXPECT_EQ(c.MaxBackups, 5);
    EXPECT_EQ(c.filler(), "-");
    EXPECT_EQ(c.Filler, "-");
    EXPECT_EQ(c.name(), util::programName());
    EXPECT_EQ(c.serviceName(), util::programName());
    EXPECT_EQ(c.ServiceName, util::programName());

    Config kept;
    kept.MaxSize = 50;
    kept.MaxBackups = 1;
    kept.Filler = "host?";
    EXPECT_EQ(kept.maxSize(), 50);
    EXPECT_EQ(kept.maxBackups(), 1);
    EXPECT_EQ(kept.filler(), "host?");
}

// Unlike the accessors above, logLevel returns its default without storing it, so the empty name
// still tells an unset level from a chosen INFO.
TEST(ConfigTest, UnsetLevelReadsAsInfoWithoutBeingReplaced) {
    Config c;
    EXPECT_EQ(c.logLevel(), INFO);
    EXPECT_TRUE(c.LogLevel.name.empty());
    c.LogLevel = TRACE;
    EXPECT_EQ(c.logLevel(), TRACE);
}

// The depth starts at 3 for JSON and at 5 for the other formats tried, and a relative depth is
// added only if positive: Text with 2 gives 7, Text with -3 stays at 5. The format is compared
// with its case, so "json" gets 5.
TEST(ConfigTest, CalldepthDependsOnFormatAndPositiveRelativeDepth) {
    struct Case {
        std::string format;
        int relative;
        int want;
    };
    const Case cases[] = {
        {"", 0, 5},     {"Text", 0, 5}, {"json", 0, 5},  {"JSON", 0, 3},
        {"JSON", 2, 5}, {"Text", 2, 7}, {"Text", -3, 5},
    };
    for (const Case& c : cases) {
        Config config;
        config.LogFormat = c.format;
        config.RelativeCallDepth = c.relative;
        EXPECT_EQ(config.calldepth(), c.want) << c.format << " " << c.relative;
        EXPECT_EQ(config.jsonFormat(), c.format == "JSON");
    }
}

TEST(ConfigTest, FileNameJoinsProgramDirectoryProgramNameAndNameWithoutBlanks) {
    const std::string program = util::programName();
    const std::string dir = util::programDirectory();
    auto inDir = [&dir](const std::string& file) {
        return dir == "." ? file : dir + testsupport::kPathSeparator + file;
    };

    Config named;
    named.Name = "My Plugin  Log";
    // All three blanks are dropped for the path, and the program name goes in front with a dash.
    EXPECT_EQ(named.fileName(), inDir(program + "-MyPluginLog.log"));
    EXPECT_EQ(named.FileName, named.fileName());
    EXPECT_EQ(named.Name, "My Plugin  Log");  // the registry key keeps its blanks

    Config same;
    // A name equal to the program name is not repeated in the file name.
    same.Name = program;
    EXPECT_EQ(same.fileName(), inDir(program + ".log"));

    Config unnamed;
    EXPECT_EQ(unnamed.fileName(), inDir(program + ".log"));
    // Asking for the file name has also filled the empty Name with the program name.
    EXPECT_EQ(unnamed.Name, program);

    Config given;
    given.Name = "X";
    given.FileName = "/var/log/x.log";
    EXPECT_EQ(given.fileName(), "/var/log/x.log");
}

TEST(ConfigTest, CloneSharesNothing) {
    Config a;
    a.Name = "a";
    a.LogLevel = WARN;
    Config b = a.Clone();
    b.Name = "b";
    b.LogLevel = DEBUG;
    EXPECT_EQ(a.Name, "a");
    EXPECT_EQ(a.LogLevel, WARN);
}

TEST(ConfigTest, JSONFormUsesItsKeysAndReadsThemBack) {
    Config c;
    c.Name = "MALWARE-DETECTION-PLUGIN";
    c.MaxSize = 50;
    c.CommitSHA = "abc";
    c.CurrentEnvironment = "prod";
    c.LogLevel = WARN;
    c.Destination = STDERR;
    c.LogFormat = "JSON";
    c.RelativeCallDepth = 1;
    // The raw fields are written, not the accessor defaults: maxage stays 0 and does not become
    // 30. Some keys differ from their fields, such as commitid for CommitSHA and format for
    // LogFormat.
    EXPECT_EQ(c.MarshalJSON(),
              "{\"name\":\"MALWARE-DETECTION-PLUGIN\",\"filename\":\"\",\"maxsize\":50,"
              "\"maxage\":0,\"maxbackups\":0,\"servicename\":\"\",\"serviceversion\":\"\","
              "\"serviceowner\":\"\",\"commitid\":\"abc\",\"buildnumber\":\"\","
              "\"buildversion\":\"\",\"environment\":\"prod\",\"filler\":\"\","
              "\"logLevel\":\"WARN\",\"destination\":\"STDERR\",\"format\":\"JSON\","
              "\"RelativeCallDepth\":1}");

    Config back;
    ASSERT_FALSE(back.UnmarshalJSON(c.MarshalJSON()));
    EXPECT_EQ(back.Name, c.Name);
    EXPECT_EQ(back.MaxSize, 50);
    EXPECT_EQ(back.CommitSHA, "abc");
    EXPECT_EQ(back.CurrentEnvironment, "prod");
    EXPECT_EQ(back.LogLevel, WARN);
    EXPECT_EQ(back.Destination, STDERR);
    EXPECT_EQ(back.LogFormat, "JSON");
    EXPECT_EQ(back.RelativeCallDepth, 1);

    Config loose;
    // Keys match without regard to case and a later duplicate wins, so Name goes from a to b.
    EXPECT_FALSE(loose.UnmarshalJSON(
        R"({"NAME":"a","LogLevel":"debug","Destination":"memory","name":"b"})"));
    EXPECT_EQ(loose.Name, "b");
    EXPECT_EQ(loose.LogLevel, DEBUG);
    EXPECT_EQ(loose.Destination, FILE);

    Config wrong;
    // A wrong type is reported, but decoding goes on with the remaining members, so maxage is
    // still stored.
    base::Error err = wrong.UnmarshalJSON(R"({"maxsize":"big","maxage":3})");
    EXPECT_TRUE(err);
    EXPECT_EQ(wrong.MaxAge, 3);
}

TEST(ConfigTest, JSONDecodingAcceptsAndRefusesAsBefore) {
    struct Case {
        const char* json;
        const char* error;  // "" for none
    };
    const Case cases[] = {
        {"", "invalid JSON for logger config"},
        {"{", "invalid JSON for logger config"},
        {"{} x", "invalid JSON for logger config"},
        {"{'name':1}", "invalid JSON for logger config"},
        {" null ", ""},
        {"[]", "cannot unmarshal array into logger config"},
        {"\"x\"", "cannot unmarshal string into logger config"},
        {"true", "cannot unmarshal boolean into logger config"},
        {"1.5", "cannot unmarshal number into logger config"},
        {R"({"name":1})", "cannot unmarshal number into logger config field name of type string"},
        {R"({"NAME":true})",
         "cannot unmarshal boolean into logger config field name of type string"},
        {R"({"maxage":"3"})",
         "cannot unmarshal string into logger config field maxage of type int"},
        {R"({"maxage":3.0})",
         "cannot unmarshal number into logger config field maxage of type int"},
        {R"({"maxage":1e2})",
         "cannot unmarshal number into logger config field maxage of type int"},
        {R"({"relativecalldepth":[1]})",
         "cannot unmarshal array into logger config field RelativeCallDepth of type int"},
        {R"({"format":{},"maxsize":"x"})",
         "cannot unmarshal object into logger config field format of type string"},
        {R"({"logLevel":5,"destination":{},"unknown":[1,{"a":2}]})", ""},
    };
    for (const Case& c : cases) {
        Config config;
        const base::Error err = config.UnmarshalJSON(c.json);
        EXPECT_EQ(err ? err.message() : "", c.error) << c.json;
    }
}

TEST(ConfigTest, JSONDecodingFillsFieldsAndLeavesNullsAlone) {
    Config c;
    c.Name = "kept";
    c.MaxAge = 9;
    // A null keeps the earlier name and age. 2147483648 is 2^31, one more than a 32-bit int can
    // hold, and its low 32 bits read as -2147483648.
    ASSERT_FALSE(c.UnmarshalJSON(
        R"({"name":null,"maxage":null,"FileName":"a\u0041\n","MaxSize":-7,"maxbackups":-0,)"
        R"("servicename":"s","SERVICEVERSION":"v","serviceOwner":"o","commitId":"c",)"
        R"("buildNumber":"b","buildVersion":"bv","Environment":"e","filler":"f",)"
        R"("logLevel":" \u0074race","destination":"STDERR","format":"JSON",)"
        R"("relativeCallDepth":2147483648})"));
    EXPECT_EQ(c.Name, "kept");
    EXPECT_EQ(c.MaxAge, 9);
    EXPECT_EQ(c.FileName, "aA\n");
    EXPECT_EQ(c.MaxSize, -7);
    EXPECT_EQ(c.MaxBackups, 0);
    EXPECT_EQ(c.ServiceName, "s");
    EXPECT_EQ(c.ServiceVersion, "v");
    EXPECT_EQ(c.ServiceOwner, "o");
    EXPECT_EQ(c.CommitSHA, "c");
    EXPECT_EQ(c.BuildNumber, "b");
    EXPECT_EQ(c.BuildVersion, "bv");
    EXPECT_EQ(c.CurrentEnvironment, "e");
    EXPECT_EQ(c.Filler, "f");
    // The level text is matched inside its quotes: a blank there makes it no level.
    EXPECT_EQ(c.LogLevel, INFO);
    EXPECT_EQ(c.Destination, STDERR);
    EXPECT_EQ(c.LogFormat, "JSON");
    // An integer beyond an int keeps its low bits.
    EXPECT_EQ(c.RelativeCallDepth, -2147483647 - 1);

    Config escaped;
    // The escape is decoded before the level is matched, so the text becomes trace. A null
    // destination reads as FILE, whereas a null name is left alone.
    ASSERT_FALSE(escaped.UnmarshalJSON(R"({"logLevel":"\u0074race","destination":null})"));
    EXPECT_EQ(escaped.LogLevel, TRACE);
    EXPECT_EQ(escaped.Destination, FILE);
}

}  // namespace
}  // namespace logger
