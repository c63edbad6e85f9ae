/*
 * Tests jsonConfig one step at a time: the filling of defaults, the list of its keys, the reading
 * of duration values and the decoding of a whole document. The decoding tests start from a config
 * that already holds its defaults, so a key that the document leaves out must still show its
 * default afterwards. Plain Duration means base::Duration here, while config::Duration is the type
 * that reads JSON and hands out the base value through value().
 */
#include "src/config/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using base::Duration;
constexpr int64_t kSecond = Duration::Second;

// applyDefaults returns an error that tests as false on success. EXPECT is used because gtest's
// ASSERT macros return without a value and so cannot stand in a function that returns one.
config::jsonConfig defaults() {
    config::jsonConfig c;
    EXPECT_FALSE(config::applyDefaults(c));
    return c;
}

TEST(JsonConfigDefaults, EveryKeyHasItsDefault) {
    const config::jsonConfig c = defaults();
    EXPECT_EQ(c.PluginPath.Shutdown, "/malware/shutdown");
    EXPECT_EQ(c.AgentPath.Data, "/malware/data");
    EXPECT_EQ(c.BrokerPath.Data, "/malwareDetection");
    EXPECT_EQ(c.BrokerPath.Errors, "/errors");
    EXPECT_EQ(c.Detector.MalwareSource, "malware-events.txt");
    EXPECT_EQ(c.Detector.EventsDelay.value(), Duration(kSecond));
    EXPECT_FALSE(c.Detector.Follow);
    EXPECT_EQ(c.Detector.StateFile, "");
    EXPECT_EQ(c.LogLevel, logger::INFO);
    EXPECT_EQ(c.ShutdownTimeout.value(), Duration(10 * kSecond));
    EXPECT_EQ(c.PipeDialTimeout.value(), Duration(60 * kSecond));
    EXPECT_FALSE(c.EnableSecurityDescriptor);
}

TEST(JsonConfigDefaults, OnlyZeroFieldsAreFilled) {
    config::jsonConfig c;
    // Values set before the call must survive it: the three seconds stay, while the untouched
    // PluginPath.Shutdown gets its default.
    c.AgentPath.Data = "/mine";
    c.ShutdownTimeout = config::Duration(Duration(3 * kSecond));
    c.EnableSecurityDescriptor = true;
    c.LogLevel = logger::DEBUG;  // the level is left to SetDefaults, which sets INFO
    ASSERT_FALSE(config::applyDefaults(c));
    EXPECT_EQ(c.AgentPath.Data, "/mine");
    EXPECT_EQ(c.ShutdownTimeout.value(), Duration(3 * kSecond));
    EXPECT_TRUE(c.EnableSecurityDescriptor);
    EXPECT_EQ(c.LogLevel, logger::INFO);
    EXPECT_EQ(c.PluginPath.Shutdown, "/malware/shutdown");
}

TEST(JsonConfigDefaults, DeclaredMetadata) {
    config::jsonConfig c;
    const auto fields = config::fieldsOf(c);
    std::vector<std::string> keys;
    for (const auto& f : fields) keys.emplace_back(f.key);
    // Vectors compare element by element, so the order of the keys is fixed here as well as their
    // spelling.
    EXPECT_EQ(keys, (std::vector<std::string>{"pluginPath", "agentPath", "brokerPath", "detector",
                                              "logLevel", "shutdownTimeout", "pipeDialTimeout",
                                              "EnableSecDescOnNamedPipe"}));
    // Index 4 is logLevel. Its level comes from SetDefaults and not from a default text, and the
    // entry holds "-" in that place.
    EXPECT_EQ(fields[4].def, "-");
}

TEST(ConfigDuration, UnmarshalJSON) {
    // The inputs are raw JSON tokens with their quotes still on. The counts are nanoseconds: 3us
    // is 3000, and 1.5h is 1.5 * 3600 = 5400 seconds. The bytes C2 B5 are the UTF-8 form of the
    // micro sign, read the same as "us".
    const std::pair<const char*, int64_t> good[] = {
        {R"("1s")", kSecond},
        {R"("1m30s")", 90 * kSecond},
        {R"("250ms")", kSecond / 4},
        {R"("1.5h")", 5400 * kSecond},
        {R"("-2s")", -2 * kSecond},
        {R"("+3us")", 3000},
        {"\"7\xC2\xB5s\"", 7000},
        {"0", 0},
        {R"("0")", 0},
        {R"(""1s"")", kSecond},  // every quote at either end goes
    };
    for (const auto& [raw, want] : good) {
        config::Duration d;
        ASSERT_FALSE(d.UnmarshalJSON(raw)) << raw;
        EXPECT_EQ(d.value().count(), want) << raw;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"10", R"(time: missing unit in duration "10")"},
        {"null", R"(time: invalid duration "null")"},
        {"true", R"(time: invalid duration "true")"},
        {R"("")", R"(time: invalid duration "")"},
        {R"("5 s")", R"(time: unknown unit " s" in duration "5 s")"},
        {R"("1d")", R"(time: unknown unit "d" in duration "1d")"},
        {R"("1\u0073")", R"(time: unknown unit "\\u" in duration "1\\u0073")"},
        {R"("9999999999h")", R"(time: invalid duration "9999999999h")"},
    };
    for (const auto& [raw, want] : bad) {
        // Starts from 5 and not from zero, so a failed read that cleared the value would be
        // noticed.
        config::Duration d(Duration(5));
        base::Error err = d.UnmarshalJSON(raw);
        ASSERT_TRUE(err) << raw;
        EXPECT_EQ(err.message(), want) << raw;
        EXPECT_EQ(d.value(), Duration(5)) << "a failed read keeps the old value";
    }
}

// Decodes `doc` over the defaults.
base::Error decode(const std::string& doc, config::jsonConfig& c) {
    // Whatever the caller had in c is replaced here, so each document is decoded over fresh
    // defaults.
    c = defaults();
    return config::decodeJSON(doc, c);
}

// Pairs a document that must decode without error with the checks to run on the result.
struct Good {
    const char* doc;
    std::function<void(const config::jsonConfig&)> check;
};

TEST(JsonConfigDecode, ReadingRules) {
    // Keys match without regard to case, in the outer object and inside blocks. An unknown level
    // name or a null level gives INFO and no error. Of two logLevel keys the later one counts, so
    // "trace" followed by "off" ends as OFF.
    const Good cases[] = {
        {"{}", [](const auto& c) { EXPECT_EQ(c.Detector.MalwareSource, "malware-events.txt"); }},
        {R"({"detector":{"eventsDelay":"250ms"}})",
         [](const auto& c) {
             EXPECT_EQ(c.Detector.EventsDelay.value(), Duration(kSecond / 4));
             // The document names only eventsDelay, so its neighbour in the same block must keep
             // the default.
             EXPECT_EQ(c.Detector.MalwareSource, "malware-events.txt");
         }},
        {R"({"enablesecdesconnamedpipe":true})",
         [](const auto& c) { EXPECT_TRUE(c.EnableSecurityDescriptor); }},
        {R"({"PLUGINPATH":{"SHUTDOWN":"/x"},"AgentPath":{"Data":"/y"}})",
         [](const auto& c) {
             EXPECT_EQ(c.PluginPath.Shutdown, "/x");
             EXPECT_EQ(c.AgentPath.Data, "/y");
         }},
        {R"({"logLevel":"debug"})", [](const auto& c) { EXPECT_EQ(c.LogLevel, logger::DEBUG); }},
        {R"({"logLevel":"verbose"})", [](const auto& c) { EXPECT_EQ(c.LogLevel, logger::INFO); }},
        {R"({"logLevel":null})", [](const auto& c) { EXPECT_EQ(c.LogLevel, logger::INFO); }},
        {R"({"logLevel":"trace","logLevel":"off"})",
         [](const auto& c) { EXPECT_EQ(c.LogLevel, logger::OFF); }},
        {R"({"shutdownTimeout":0,"pipeDialTimeout":"-1s"})",
         [](const auto& c) {
             // Decoding stores zero and negative durations as they are read, without a range
             // check.
             EXPECT_EQ(c.ShutdownTimeout.value(), Duration(0));
             EXPECT_EQ(c.PipeDialTimeout.value(), Duration(-kSecond));
         }},
        // Nulls keep the defaults of texts, flags and blocks.
        {R"({"agentPath":{"data":null},"EnableSecDescOnNamedPipe":null,"brokerPath":null})",
         [](const auto& c) {
             EXPECT_EQ(c.AgentPath.Data, "/malware/data");
             EXPECT_FALSE(c.EnableSecurityDescriptor);
             EXPECT_EQ(c.BrokerPath.Errors, "/errors");
         }},
        // Later duplicates win; a repeated block updates only its own keys.
        {R"({"brokerPath":{"data":"/a","errors":"/e"},"brokerPath":{"data":"/b"},
             "shutdownTimeout":"1s","shutdownTimeout":"2s"})",
         [](const auto& c) {
             // The second brokerPath block holds only "data": /a becomes /b, while /e from the
             // first block stays.
             EXPECT_EQ(c.BrokerPath.Data, "/b");
             EXPECT_EQ(c.BrokerPath.Errors, "/e");
             EXPECT_EQ(c.ShutdownTimeout.value(), Duration(2 * kSecond));
         }},
        // Unknown keys of any shape are skipped; empty texts are taken.
        {R"({"x":[1,{"y":"}"}],"pluginPath":{"shutdown":"","z":{}}})",
         [](const auto& c) { EXPECT_EQ(c.PluginPath.Shutdown, ""); }},
    };
    for (const auto& c : cases) {
        // Names the document in failures raised inside the check functions, which do not print it
        // themselves.
        SCOPED_TRACE(c.doc);
        config::jsonConfig conf;
        base::Error err = decode(c.doc, conf);
        ASSERT_FALSE(err) << err.message();
        c.check(conf);
    }
}

TEST(JsonConfigDecode, WhatTheFileMayHoldWithoutBeingRefused) {
    // Broken text is replaced and not refused. In "/a\xff\xc3(b" the byte FF and the C3 without
    // its continuation byte give one U+FFFD each, and the cut-off pair E2 82 gives two, one per
    // byte. Lone surrogates are replaced too, but d83d followed by de00 is a proper pair and
    // becomes U+1F600.
    const Good cases[] = {
        // Out of the range of a double: valid JSON all the same.
        {R"({"unknown":1e400,"deeper":[-1e400,{"x":123456789012345678901234567890}]})",
         [](const auto& c) { EXPECT_EQ(c.LogLevel, logger::INFO); }},
        {R"({"logLevel":1e400})", [](const auto& c) { EXPECT_EQ(c.LogLevel, logger::INFO); }},
        // Invalid UTF-8 and unpaired surrogates become U+FFFD.
        {"{\"pluginPath\":{\"shutdown\":\"/a\xff\xc3(b\"}}",
         [](const auto& c) { EXPECT_EQ(c.PluginPath.Shutdown, "/a\uFFFD\uFFFD(b"); }},
        {R"({"agentPath":{"data":"/\ud800x\udc00\ud83d\ude00"}})",
         [](const auto& c) { EXPECT_EQ(c.AgentPath.Data, "/\uFFFDx\uFFFD\U0001F600"); }},
        {"{\"unknown\xff\":\"\xed\xa0\x80\",\"brokerPath\":{\"errors\":\"/e\xe2\x82\"}}",
         [](const auto& c) { EXPECT_EQ(c.BrokerPath.Errors, "/e\uFFFD\uFFFD"); }},
        // Keys fold by Unicode simple case folding: long s and the Kelvin sign.
        {R"({"\u017fhutdowntimeout":"3s","bro\u212aerPath":{"data":"/k"}})",
         [](const auto& c) {
             // The key begins with U+017F, which folds to s, and is otherwise all lower case, yet
             // it still reaches shutdownTimeout. U+212A folds to k in the same way and makes the
             // other key brokerPath.
             EXPECT_EQ(c.ShutdownTimeout.value(), Duration(3 * kSecond));
             EXPECT_EQ(c.BrokerPath.Data, "/k");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        config::jsonConfig conf;
        ASSERT_FALSE(config::applyDefaults(conf));
        base::Error err = decode(c.doc, conf);
        ASSERT_FALSE(err) << err.message();
        c.check(conf);
    }
}

TEST(JsonConfigDecode, Failures) {
    // Duration errors quote the raw value, even a whole object. Type errors give the dotted path
    // of the field from jsonConfig down, and for a number its digits as well. A null document is
    // refused, although a null block inside a document merely keeps its defaults.
    const std::pair<const char*, const char*> exact[] = {
        {R"({"shutdownTimeout":10})", R"(time: missing unit in duration "10")"},
        {R"({"detector":{"eventsDelay":null}})", R"(time: invalid duration "null")"},
        {R"({"pipeDialTimeout":{"a":1}})", R"(time: invalid duration "{\"a\":1}")"},
        {R"({"agentPath":{"data":5}})",
         "json: cannot unmarshal number 5 into field jsonConfig.agentPath.data of type string"},
        {R"({"EnableSecDescOnNamedPipe":"true"})",
         "json: cannot unmarshal string into field jsonConfig.EnableSecDescOnNamedPipe of type "
         "bool"},
        {R"({"detector":"fast"})",
         "json: cannot unmarshal string into field jsonConfig.detector of type DetectorConfig"},
        {"[]", "json: cannot unmarshal array into value of type jsonConfig"},
        {"null", "json: cannot unmarshal null into value of type jsonConfig"},
    };
    for (const auto& [doc, want] : exact) {
        config::jsonConfig c;
        base::Error err = decode(doc, c);
        ASSERT_TRUE(err) << doc;
        EXPECT_EQ(err.message(), want) << doc;
    }
    // Syntax: the reader's own texts.
    for (const char* doc : {"", "{", "{} {}", "{}\n,", "{\"a\":1,}", "{/*x*/}", "\xEF\xBB\xBF{}"}) {
        // These are an empty text, an unclosed object, a second value, a stray comma after the
        // object, a trailing comma, a comment and a leading byte order mark. Only the refusal is
        // checked, not its wording.
        config::jsonConfig c;
        EXPECT_TRUE(decode(doc, c)) << doc;
    }
}

}  // namespace
