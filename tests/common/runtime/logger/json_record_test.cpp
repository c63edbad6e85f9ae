/*
 * Checks JSON log records from the logger call to the line that comes out. The tests build loggers
 * with unique names, capture stdout or stderr around the calls, split the text into lines and
 * compare these by suffix, by substring or, where the date varies, by a regular expression. They
 * cover level filtering, sampling, identity from contexts and options, and LogEvent, which takes a
 * different path on text loggers, where a recorder stands in as the writer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/contextutil/context.hpp"
#include "common/runtime/logger/logger.hpp"
#include "common/runtime/util/util.hpp"
#include "tests/support/recording_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace logger {
namespace {

using testsupport::Recorder;
using testsupport::TempDir;

// The caller is recorded with the last folder and the file name only, so renaming this file or its
// folder changes the expected text.
constexpr std::string_view kThisFile = "logger/json_record_test.cpp";
// The fraction is optional, because a whole second is written without a dot.
const std::string kDate = R"("Date":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?Z")";

std::shared_ptr<Log> jsonLogger(Destination d, LogLevel level, const std::string& file = "") {
    Config c;
    c.Name = testsupport::uniqueLoggerName("json");
    c.ServiceName = "svc";
    c.ServiceVersion = "1.2";
    c.CommitSHA = "abc";
    c.LogFormat = "JSON";
    c.Destination = d;
    c.LogLevel = level;
    c.FileName = file;
    auto [log, err] = Create(c);
    EXPECT_FALSE(err);
    return log;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// In the replacement, $& stands for the matched character, so a.b becomes a\.b and record text can
// be put into a pattern literally.
std::string escapeRegex(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

std::string hostBlock() {
    return "{\"HostName\":\"" + util::Hostname("-") + "\"}";
}

TEST(JsonRecordTest, ErrorOnStderrHasTheRecordLayoutAndSkipsTheTextWriter) {
    auto log = jsonLogger(STDERR, INFO);
    auto text = std::make_shared<Recorder>();
    log->SetWriter(text);
    ::testing::internal::CaptureStderr();
    // The next line takes its own number minus one as the line of this call, so nothing may come
    // between the two and the call must stay on one line.
    log->Error("tx-9", "Pipe has been closed.", "close <%s>", {"pipe"});
    const int line = __LINE__ - 1;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(text->writes().empty());

    const auto lines = splitLines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_TRUE(err.ends_with("}\n"));
    // The message is the first text, a blank and the formatted second one: "close <%s>" with pipe
    // gives "close <pipe>", its angle brackets unescaped. The date alone is left as a pattern; the
    // text around it is escaped and must match exactly.
    const std::string want =
        escapeRegex("{\"Caller\":\"" + std::string(kThisFile) + ":" + std::to_string(line) +
                    "\",\"Event\":{") +
        kDate +
        escapeRegex(
            ",\"Type\":\"ERROR\",\"Message\":\"Pipe has been closed. close <pipe>\"},"
            "\"Host\":" +
            hostBlock() +
            ",\"Service\":{\"Name\":\"svc\",\"Version\":\"1.2\",\"CommitId\":\"abc\"},"
            "\"Resource\":{\"CorrelationId\":\"tx-9\"}}");
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(want))) << lines[0];
}

TEST(JsonRecordTest, LevelsMapToTheStructuredWriterAndItsFilter) {
    auto log = jsonLogger(STDOUT, WARN);
    ::testing::internal::CaptureStdout();
    // Trace, Debug and Info are less severe than WARN and must vanish, which leaves three lines.
    log->Trace("t", "no");
    log->Debug("t", "no");
    log->Info("t", "no");
    log->Warn("t", "w");
    log->Error("t", "e", "m");
    log->Fatal("t", "f", "m");
    const auto lines = splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"Type\":\"WARN\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"Type\":\"ERROR\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"Type\":\"FATAL\""), std::string::npos);

    // OFF filters every level operation before the structured writer is reached.
    auto off = jsonLogger(STDOUT, OFF);
    ::testing::internal::CaptureStdout();
    off->Fatal("t", "f", "m");
    off->Info("t", "m");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(JsonRecordTest, SamplerKeepsTheFirstHundredPerSecondExceptOnFile) {
    // The window is one second from the first record; a run that took longer than that is
    // not a valid sample and is repeated.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto log = jsonLogger(STDERR, INFO);
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 150; ++i) log->Info("t", "same");
        const auto took = std::chrono::steady_clock::now() - start;
        const auto lines = splitLines(::testing::internal::GetCapturedStderr());
        // A run of more than 900 ms comes too close to the one-second window; past its end the
        // count starts anew and more than 100 lines could appear.
        if (took > std::chrono::milliseconds(900)) continue;
        EXPECT_EQ(lines.size(), 100u);
        break;
    }

    TempDir dir;
    const std::string file = dir.file("json.log");
    auto onFile = jsonLogger(FILE, INFO, file);
    // Sampling does not apply to a file, so all 150 records are expected. They are read back
    // without a Sync, so each must have reached the file when Info returns.
    for (int i = 0; i < 150; ++i) onFile->Info("t", "same");
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(line.starts_with("{\"Caller\":")) << line;
        ++count;
    }
    EXPECT_EQ(count, 150);
}

TEST(JsonRecordTest, ContextIdentityFillsTheResourceBlock) {
    auto log = jsonLogger(STDOUT, INFO);
    contextutil::contextData data;
    data.TransactionID = "tx-ctx";
    data.AgentID = "agent-7";
    data.VendorID = "not written";
    const base::Context ctx = contextutil::withContextData(base::Context::background(), data);
    ::testing::internal::CaptureStdout();
    // InfoC takes no transaction id; the identity comes from the context. An empty context gives
    // an empty Resource object, which is still written, and VendorID does not appear in the
    // record.
    log->InfoC(ctx, "with identity");
    log->InfoC(base::Context::background(), "without identity");
    log->Info("tx-plain", "plain");
    const auto lines = splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(
        lines[0].ends_with(",\"Resource\":{\"CorrelationId\":\"tx-ctx\",\"AgentId\":\"agent-7\"}}"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(",\"Resource\":{}}")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(",\"Resource\":{\"CorrelationId\":\"tx-plain\"}}")) << lines[2];
}

TEST(JsonRecordTest, EventDataAndContextOptionsReachEveryRecord) {
    struct Both : Option {
        // The event data joins the event of each record made by the tagged logger, and the context
        // supplies the identity. This context has no TransactionID, so the id passed to Info is
        // still used.
        void apply(Log& l) const override {
            setEventData(l, "Scan", Value("full"));
            contextutil::contextData d;
            d.SiteID = "site-1";
            setContext(l, contextutil::withContextData(base::Context::background(), d));
        }
    };
    auto log = jsonLogger(STDOUT, INFO);
    const std::shared_ptr<Option> options[] = {std::make_shared<Both>()};
    auto tagged = log->With(options);
    ::testing::internal::CaptureStdout();
    tagged->Info("tx-1", "tagged");
    const auto lines = splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"Message\":\"tagged\",\"Scan\":\"full\"},"), std::string::npos)
        << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with("\"Resource\":{\"CorrelationId\":\"tx-1\",\"SiteId\":\"site-1\"}}"))
        << lines[0];
}

// A value with no JSON form, as a caller might put into event data.
struct Opaque : AnyValue {
    // This failure rules out the plain JSON form of an event that holds the value; String then
    // supplies the text for the fallback rendering.
    base::Result<std::string> MarshalJSON() const override {
        return base::newError("opaque has no JSON form");
    }
    std::string String() const override { return "{Handle:7}"; }
};

TEST(JsonRecordTest, LogEventOnTextLoggersWritesPlainJsonOrThePlainRendering) {
    Config c;
    c.Name = testsupport::uniqueLoggerName("event-text");
    c.ServiceName = "svc";
    c.Destination = DISCARD;
    // The level is OFF and both events are still written, so on a text logger this setting does
    // not hold back LogEvent.
    c.LogLevel = OFF;
    auto [log, err] = Create(c);
    ASSERT_FALSE(err);
    auto out = std::make_shared<Recorder>();
    log->SetWriter(out);

    Event event;
    event.LogLevel = "Audit";
    event.Message = "a<b & c>d";
    event.Data = {{"z", Value(1)}, {"a", Value(true)}};
    contextutil::contextData data;
    data.TransactionID = "tx-e";
    // As in the stderr test, the following line counts back to this call and must stay right below
    // it.
    log->LogEvent(contextutil::withContextData(base::Context::background(), data), event);
    const int line = __LINE__ - 1;

    Event broken;
    // Neither value has a JSON form, so the record falls back to the plain rendering, where the
    // first shows its String and the second NaN.
    broken.Data = {{"bad", Value(std::make_shared<Opaque>())}, {"nan", Value(std::nan(""))}};
    log->LogEvent(base::Context::background(), broken);

    const auto writes = out->writes();
    ASSERT_EQ(writes.size(), 2u);
    const std::string header =
        " svc  " + std::string(kThisFile) + ":" + std::to_string(line) + ": Audit ";
    EXPECT_NE(writes[0].find(header), std::string::npos) << writes[0];
    EXPECT_TRUE(writes[0].ends_with(
        "{\"Event\":{\"Date\":\"0001-01-01T00:00:00Z\",\"Type\":\"Audit\","
        "\"Message\":\"a\\u003cb \\u0026 c\\u003ed\",\"Data\":{\"a\":true,\"z\":1}},"
        "\"Resource\":{\"CorrelationID\":\"tx-e\"}}\n"))
        << writes[0];
    // Empty level text: two blanks in a row, then the plain rendering with field names.
    EXPECT_NE(writes[1].find(":  {Event:{Date:0001-01-01 00:00:00 +0000 UTC "), std::string::npos)
        << writes[1];
    EXPECT_NE(writes[1].find("Data:map[bad:{Handle:7} nan:NaN]"), std::string::npos) << writes[1];
}

TEST(JsonRecordTest, LogEventOnJsonLoggersUsesTheInfoLevelOfTheStructuredWriter) {
    struct Case {
        LogLevel level;
        size_t lines;
    };
    // A logger at WARN or ERROR drops the event, since it is written at info level, while INFO
    // lets it through. So does OFF, although it drops the ordinary level calls.
    for (const Case& c : {Case{OFF, 1}, Case{INFO, 1}, Case{ERROR, 0}, Case{WARN, 0}}) {
        auto log = jsonLogger(STDOUT, c.level);
        Event event;
        // The blanks around the type are trimmed before it is written.
        event.LogLevel = " Audit ";
        event.Duration = 12;
        event.Error = std::make_shared<Error>(Error{"E1", "m", "", ""});
        ::testing::internal::CaptureStdout();
        log->LogEvent(base::Context::background(), event);
        const auto lines = splitLines(::testing::internal::GetCapturedStdout());
        ASSERT_EQ(lines.size(), c.lines) << c.level.name;
        if (c.lines == 0) continue;
        EXPECT_TRUE(std::regex_search(
            lines[0],
            std::regex("\"Event\":\\{" + kDate +
                       R"(,"Type":"Audit","Duration":12,"Error":\{"ID":"E1","Message":"m"\}\},)")))
            << lines[0];
    }
}

// Sync must succeed both for a standard stream and for a destination that keeps nothing.
TEST(JsonRecordTest, SyncFlushesWithoutError) {
    EXPECT_FALSE(jsonLogger(STDERR, INFO)->Sync());
    EXPECT_FALSE(jsonLogger(DISCARD, INFO)->Sync());
}

}  // namespace
}  // namespace logger
