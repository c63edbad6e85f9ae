/*
 * Checks the text records a logger writes: time, host, service, transaction, source location,
 * level and message. Most tests get a logger from textLogger, log through it and read the captured
 * writes back from the Recorder in the returned Fixture, where one write stands for one record.
 * Expected locations come from __LINE__ - 1, so a logging call and the __LINE__ line below it must
 * stay adjacent. formatFileName is also tested directly, without a logger.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "common/contextutil/context.hpp"
#include "common/runtime/logger/detail/logger_impl.hpp"
#include "common/runtime/logger/logger.hpp"
#include "common/runtime/util/util.hpp"
#include "tests/support/recording_writer.hpp"

namespace logger {
namespace {

using detail::formatFileName;

using testsupport::Recorder;

// The last two elements of this source's path, as a record prints them; moving or renaming the
// source means changing this text too.
constexpr std::string_view kThisFile = "logger/text_record_test.cpp";

struct Fixture {
    std::shared_ptr<Log> log;
    std::shared_ptr<Recorder> out = std::make_shared<Recorder>();
    std::string service;
};

// The logger starts on DISCARD and gets the Recorder through SetWriter, so the test can read back
// what was logged. The unique name keeps loggers of different tests and loop rounds apart.
Fixture textLogger(LogLevel level, int relativeDepth = 0) {
    Fixture f;
    Config c;
    c.Name = testsupport::uniqueLoggerName("text");
    c.ServiceName = "MALWARE-DETECTION-PLUGIN";
    c.LogLevel = level;
    c.Destination = DISCARD;
    c.RelativeCallDepth = relativeDepth;
    auto [log, err] = Create(c);
    EXPECT_FALSE(err);
    f.log = log;
    f.log->SetWriter(f.out);
    f.service = c.ServiceName;
    return f;
}

std::string location(int line) {
    return std::string(kThisFile) + ":" + std::to_string(line) + ":";
}

std::string host() {
    return util::Hostname("-");
}

// A path is cut only when something stands before its last two elements: "x/a/b.cpp" loses "x/",
// while "/a/b.cpp" keeps its leading slash because nothing but the root precedes "a".
TEST(TextRecordTest, SourcePathKeepsLastTwoElements) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/work/main/src/detector/detector.cpp", "detector/detector.cpp"},
        {"detector/detector.cpp", "detector/detector.cpp"},
        {"/detector.cpp", "/detector.cpp"},
        {"/a/b.cpp", "/a/b.cpp"},
        {"x/a/b.cpp", "a/b.cpp"},
        {"b.cpp", "b.cpp"},
    };
    for (const auto& [path, want] : cases) {
        std::string out;
        formatFileName(out, {path, 12});
        EXPECT_EQ(out, std::string(want) + ":12:") << path;
    }
    std::string unknown;
    formatFileName(unknown, {});
    EXPECT_EQ(unknown, "????:0:");
}

TEST(TextRecordTest, RecordHasEveryHeaderFieldAndOneWrite) {
    Fixture f = textLogger(INFO);
    // The two clock readings enclose the call, so the record's stamp must fall between them.
    const auto before = std::chrono::system_clock::now();
    f.log->Info("tx-1", "Malware detector: there are no events, stand by mode");
    const int line = __LINE__ - 1;
    const auto after = std::chrono::system_clock::now();

    const auto writes = f.out->writes();
    ASSERT_EQ(writes.size(), 1u);
    const std::string& record = writes[0];
    const std::string tail = " " + host() + " MALWARE-DETECTION-PLUGIN tx-1 " + location(line) +
                             " INFO   Malware detector: there are no events, stand by mode\n";
    // The stamp takes 10 characters for the date, 1 blank and 15 for the time with microseconds,
    // 26 in all. The assertion stops the test before substr(26) could throw on a shorter record.
    ASSERT_GT(record.size(), 26u);
    EXPECT_EQ(record.substr(26), tail);

    const std::regex time(R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6}))");
    std::smatch m;
    const std::string stamp = record.substr(0, 26);
    ASSERT_TRUE(std::regex_match(stamp, m, time)) << stamp;
    std::string low, high;
    base::appendSlashedMicros(low, before);
    base::appendSlashedMicros(high, after);
    // The fields are zero-padded and run from year to microsecond, so comparing the strings
    // compares the times. Equality is allowed because call and clock reading can share a
    // microsecond.
    EXPECT_LE(low, stamp);
    EXPECT_LE(stamp, high);
}

// Level names are padded to seven characters: "INFO" takes three blanks, "ERROR" two. The two
// texts of Error and Fatal are joined by one blank, and Fatal must return, or the checks below
// would not be reached.
TEST(TextRecordTest, LevelFieldsSpacingAndErrorTextJoin) {
    Fixture f = textLogger(TRACE);
    f.log->Trace("t", "m");
    f.log->Debug("t", "m");
    f.log->Info("t", "m");
    f.log->Warn("t", "m");
    f.log->Error("t", "Pipe has been closed.", "Unable to close logger pipe");
    f.log->Fatal("t", "boom", "still running");
    const auto writes = f.out->writes();
    ASSERT_EQ(writes.size(), 6u);
    const char* wants[] = {
        " TRACE  m\n",
        " DEBUG  m\n",
        " INFO   m\n",
        " WARN   m\n",
        " ERROR  Pipe has been closed. Unable to close logger pipe\n",
        " FATAL  boom still running\n",
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(writes[i].ends_with(wants[i])) << writes[i];
    }
}

// A record ends in exactly one newline: it is added to "" and "two\nlines" but not doubled after
// "already ends\n". The last call has its newline in the argument, so the decision has to rest on
// the formatted text, not on the format.
TEST(TextRecordTest, LineEndsAndEmptyMessage) {
    Fixture f = textLogger(INFO);
    f.log->Info("t", "already ends\n");
    f.log->Info("t", "");
    f.log->Info("t", "two\nlines");
    f.log->Info("t", "%s", {"arg\n"});
    const auto writes = f.out->writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_TRUE(writes[0].ends_with(": INFO   already ends\n")) << writes[0];
    EXPECT_FALSE(writes[0].ends_with("\n\n"));
    EXPECT_TRUE(writes[1].ends_with(": INFO   \n")) << writes[1];
    EXPECT_TRUE(writes[2].ends_with(" INFO   two\nlines\n")) << writes[2];
    EXPECT_TRUE(writes[3].ends_with(" INFO   arg\n")) << writes[3];
    EXPECT_FALSE(writes[3].ends_with("\n\n"));
}

TEST(TextRecordTest, MessagesAlwaysPassThroughTheFormatter) {
    Fixture f = textLogger(INFO);
    f.log->Info("t", "%d of %s", {3, "four"});
    f.log->Info("t", "100%% sure");
    f.log->Info("t", "missing %d");
    // The joined format is "50% failed then %s". In "% f" the blank is a flag and f the verb, so
    // it consumes "stop" and reports the wrong type; the later %s then finds no argument left.
    f.log->Error("t", "50% failed", "then %s", {"stop"});
    const auto writes = f.out->writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_TRUE(writes[0].ends_with(" INFO   3 of four\n")) << writes[0];
    EXPECT_TRUE(writes[1].ends_with(" INFO   100% sure\n")) << writes[1];
    EXPECT_TRUE(writes[2].ends_with(" INFO   missing %!d(MISSING)\n")) << writes[2];
    // The error text is part of the format, so its '%' is a directive too.
    EXPECT_TRUE(writes[3].ends_with(" ERROR  50%!f(string=stop)ailed then %!s(MISSING)\n"))
        << writes[3];
}

// The transaction field stays as an empty string between its two separators, hence the double
// blank after the service name, even though the context carries an ID.
TEST(TextRecordTest, ContextFormsLeaveTheTransactionEmpty) {
    Fixture f = textLogger(TRACE);
    contextutil::contextData data;
    data.TransactionID = "ignored";
    const base::Context ctx = contextutil::withContextData(base::Context::background(), data);
    f.log->InfoC(ctx, "hello");
    const int line = __LINE__ - 1;
    f.log->ErrorC(ctx, "bad", "thing");
    const auto writes = f.out->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].substr(26),
              " " + host() + " MALWARE-DETECTION-PLUGIN  " + location(line) + " INFO   hello\n");
    EXPECT_NE(writes[1].find(" MALWARE-DETECTION-PLUGIN  "), std::string::npos);
    EXPECT_TRUE(writes[1].ends_with(" ERROR  bad thing\n"));
}

TEST(TextRecordTest, FilterForAllSevenLevels) {
    // Rows: configured level; columns: TRACE DEBUG INFO WARN ERROR FATAL.
    struct Row {
        LogLevel level;
        std::string_view written;
    };
    // A row reads left to right by rising severity: ERROR gives "000011", as only ERROR and FATAL
    // pass. A default LogLevel{} has to filter like INFO.
    const Row rows[] = {
        {OFF, "000000"},  {FATAL, "000001"}, {ERROR, "000011"}, {WARN, "000111"},
        {INFO, "001111"}, {DEBUG, "011111"}, {TRACE, "111111"}, {LogLevel{}, "001111"},
    };
    for (const Row& row : rows) {
        Fixture f = textLogger(row.level);
        const base::Context ctx = base::Context::background();
        std::string got;
        // Yields '1' when the plain, context and WithLevel forms all wrote, '0' when none did, and
        // '?' for a mixture or surplus, which can match no row.
        auto count = [&f, &got](size_t before) {
            got += f.out->writes().size() == before + 3 ? '1'
                   : f.out->writes().size() == before   ? '0'
                                                        : '?';
        };
        size_t n = 0;
        f.log->Trace("t", "m"), f.log->TraceC(ctx, "m"), f.log->TraceWithLevel("t", 0, "m");
        // The comma operator runs count with the old total first and only then moves n forward, so
        // the next level is measured from its own start.
        count(n), n = f.out->writes().size();
        f.log->Debug("t", "m"), f.log->DebugC(ctx, "m"), f.log->DebugWithLevel("t", 0, "m");
        count(n), n = f.out->writes().size();
        f.log->Info("t", "m"), f.log->InfoC(ctx, "m"), f.log->InfoWithLevel("t", 0, "m");
        count(n), n = f.out->writes().size();
        f.log->Warn("t", "m"), f.log->WarnC(ctx, "m"), f.log->WarnWithLevel("t", 0, "m");
        count(n), n = f.out->writes().size();
        f.log->Error("t", "e", "m"), f.log->ErrorC(ctx, "e", "m");
        f.log->ErrorWithLevel("t", 0, "e", "m");
        count(n), n = f.out->writes().size();
        f.log->Fatal("t", "e", "m"), f.log->FatalC(ctx, "e", "m");
        f.log->FatalWithLevel("t", 0, "e", "m");
        count(n);
        EXPECT_EQ(got, row.written) << row.level.name;
        // The level with an empty name is reported back as INFO, not as the empty value that was
        // configured.
        EXPECT_EQ(f.log->LogLevel(), row.level.name.empty() ? INFO : row.level);
    }
}

// A logging helper one level deep, as a component might write around the logger.
void wrappedInfo(Log& log, int depth, std::string_view message, CallerFrame frame = {}) {
    // The message travels as an argument of "%s", so a percent sign in it is not read as a
    // directive.
    log.InfoWithLevel("t", depth, "%s", {message});
}

// Adds a second helper between test and logger, so it takes depth 2 to name the line that called
// this function.
void twiceWrapped(Log& log, int depth, CallerFrame frame = {}) {
    wrappedInfo(log, depth, "twice");
}

TEST(TextRecordTest, DepthMovesTheLocationOutward) {
    Fixture f = textLogger(INFO);
    wrappedInfo(*f.log, 1, "once");
    const int onceLine = __LINE__ - 1;
    twiceWrapped(*f.log, 2);
    const int twiceLine = __LINE__ - 1;
    wrappedInfo(*f.log, 3, "too far");
    f.log->InfoWithLevel("t", -2, "negative");
    const int negativeLine = __LINE__ - 1;
    const auto writes = f.out->writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_NE(writes[0].find(" " + location(onceLine) + " INFO   once"), std::string::npos)
        << writes[0];
    EXPECT_NE(writes[1].find(" " + location(twiceLine) + " INFO   twice"), std::string::npos)
        << writes[1];
    EXPECT_NE(writes[2].find(" ????:0: INFO   too far"), std::string::npos) << writes[2];
    EXPECT_NE(writes[3].find(" " + location(negativeLine) + " INFO   negative"), std::string::npos)
        << writes[3];
}

TEST(TextRecordTest, RelativeCallDepthAppliesToEveryRecord) {
    for (int relative : {-3, 0}) {
        Fixture f = textLogger(INFO, relative);
        f.log->Info("t", "direct");
        const int line = __LINE__ - 1;
        ASSERT_EQ(f.out->writes().size(), 1u);
        EXPECT_NE(f.out->writes()[0].find(" " + location(line) + " "), std::string::npos);
    }
    Fixture one = textLogger(INFO, 1);
    wrappedInfo(*one.log, 0, "via wrapper");
    const int line = __LINE__ - 1;
    one.log->Info("t", "direct, nothing recorded");
    const auto writes = one.out->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find(" " + location(line) + " "), std::string::npos) << writes[0];
    EXPECT_NE(writes[1].find(" ????:0: "), std::string::npos) << writes[1];

    Fixture two = textLogger(INFO, 2);
    twiceWrapped(*two.log, 0);
    const int twiceLine = __LINE__ - 1;
    ASSERT_EQ(two.out->writes().size(), 1u);
    EXPECT_NE(two.out->writes()[0].find(" " + location(twiceLine) + " "), std::string::npos);
}

}  // namespace
}  // namespace logger
