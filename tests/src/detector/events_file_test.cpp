/*
 * Checks how a text file is split into a queue of event lines, and what the caller gets when the
 * file cannot be opened or read. The file tests put exact bytes or a special path into a folder of
 * their own, call readEvents on it, look at the error and then at the queue. Error and lines do
 * not exclude one another: lines found before an overlong one stay queued beside the error. The
 * last test drives the queue by itself.
 */
#include "src/detector/events_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch folder per test, removed afterwards.
class EventsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("mdp-events-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                info->name());
        fs::remove_all(dir_);
        // A parameterised test's name holds a slash, as in ReadsTheExpectedLines/EmptyFile, so
        // dir_ can be two levels deep and create_directory would not be enough.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& content) {
        const fs::path path = dir_ / "events.txt";
        // Binary mode keeps Windows from turning a line feed into two bytes. The temporary stream
        // closes at the end of the statement, so the bytes are on file before the path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path dir_;
};

// Empties the caller's queue. The loop tests whether a value is present, not its text, so an empty
// string would be collected too.
std::vector<std::string> drain(detector::queue& q) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = q.get()) lines.push_back(*line);
    return lines;
}

struct FormatCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
    // When set, lines holds what must have been queued before the overlong line was met.
    bool tooLong = false;
};

// Found by argument-dependent lookup, so it must stay in the namespace of FormatCase. It keeps
// contents of up to 70000 characters out of the test output.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

std::string xs(size_t n) {
    return std::string(n, 'x');
}

class EventsFileFormat : public EventsFileTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EventsFileFormat, ReadsTheExpectedLines) {
    const FormatCase& c = GetParam();
    detector::ReadEventsResult r = detector::readEvents(write(c.content));
    if (c.tooLong) {
        ASSERT_TRUE(r.err);
        EXPECT_EQ(r.err.message(), "file scan: token too long");
        EXPECT_TRUE(r.err.unwrap()) << "the cause stays attached";
    } else {
        EXPECT_FALSE(r.err) << r.err.message();
    }
    std::vector<std::string> got = drain(r.events);
    // Must stop the test on a mismatch, because the loop indexes c.lines by the size of got.
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].size(), c.lines[i].size()) << "line " << i;
        // Compared as a bool so that a failure prints the line index rather than two huge strings.
        EXPECT_TRUE(got[i] == c.lines[i]) << "line " << i;
    }
}

// The length limit counts the carriage return: 65534 characters plus CR LF pass, 65535 plus CR LF
// do not. An empty line ends the reading, so the 70000 characters after one cause no error. The
// byte order mark is a separate literal because the b of "bom" is a hex digit and would extend the
// escape; the raw bytes need an explicit length to get past their zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsFileFormat,
    ::testing::Values(
        FormatCase{"EmptyFile", "", {}}, FormatCase{"LineFeeds", "a\nb\nc\n", {"a", "b", "c"}},
        FormatCase{"LastLineWithoutLineFeed", "a\nb", {"a", "b"}},
        FormatCase{"CarriageReturnLineFeeds", "a\r\nb\r\n", {"a", "b"}},
        FormatCase{"MixedLineEnds", "a\r\nb\nc", {"a", "b", "c"}},
        FormatCase{"StopsAtFirstEmptyLine", "a\n\nb\n", {"a"}},
        FormatCase{"LoneCarriageReturnIsEmpty", "a\n\r\nb\n", {"a"}},
        FormatCase{"EmptyFirstLine", "\na\n", {}},
        FormatCase{"SpacesAreNotEmpty", " \n\t\nb", {" ", "\t", "b"}},
        FormatCase{"SurroundingSpacesKept", "  lead and trail  \n", {"  lead and trail  "}},
        FormatCase{"InnerCarriageReturnKept", "a\rb\n", {"a\rb"}},
        FormatCase{"DoubleCarriageReturnDropsOne", "a\r\r\n", {"a\r"}},
        FormatCase{"ByteOrderMarkKept",
                   "\xEF\xBB\xBF"
                   "bom\n",
                   {"\xEF\xBB\xBF"
                    "bom"}},
        FormatCase{"RawBytesKept", std::string("\xff\x00z\n", 4), {std::string("\xff\x00z", 3)}},
        FormatCase{"TrailingCarriageReturnAtEndDropped", "a\nb\r", {"a", "b"}},
        FormatCase{"LinesAcrossReadChunks",
                   xs(5000) + "\n" + xs(4095) + "\n" + xs(3),
                   {xs(5000), xs(4095), xs(3)}},
        FormatCase{"LongestLine", xs(65535) + "\n", {xs(65535)}},
        FormatCase{"LongestLineWithCarriageReturn", xs(65534) + "\r\n", {xs(65534)}},
        FormatCase{"LongestLastLine", "a\n" + xs(65535), {"a", xs(65535)}},
        FormatCase{"LineTooLong", "a\nb\n" + xs(65536) + "\nc\n", {"a", "b"}, true},
        FormatCase{"LineTooLongWithCarriageReturn", xs(65535) + "\r\nc\n", {}, true},
        FormatCase{"LastLineTooLong", "a\n" + xs(65536), {"a"}, true},
        FormatCase{"EmptyLineBeforeLongLine", "a\n\n" + xs(70000) + "\n", {"a"}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(EventsFileTest, MissingFileGivesOpenErrorAndEmptyQueue) {
    const std::string path = (dir_ / "absent.txt").string();
    detector::ReadEventsResult r = detector::readEvents(path);
    ASSERT_TRUE(r.err);
    // rfind with position 0 is a prefix test; the system's own wording follows and differs by
    // platform.
    EXPECT_EQ(r.err.message().rfind("open data file: open " + path + ": ", 0), 0u)
        << r.err.message();
    ASSERT_TRUE(r.err.unwrap());
    EXPECT_EQ("open data file: " + r.err.unwrap().message(), r.err.message());
    EXPECT_TRUE(r.events.empty());
}

TEST_F(EventsFileTest, APathWithANulByteIsRefusedRatherThanCut) {
    const std::string existing = (dir_ / "events.txt").string();
    // A path cut at the zero byte would name this file and yield its event, so the file must exist
    // for the test to tell refusal from cutting.
    std::ofstream(existing) << "an event\n";
    const std::string path = existing + std::string(1, '\0') + "more";
    detector::ReadEventsResult r = detector::readEvents(path);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("open data file: open " + path + ": ", 0), 0u)
        << r.err.message();
    EXPECT_TRUE(r.events.empty());
}

TEST_F(EventsFileTest, UnreadableFileGivesScanError) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder cannot be opened as a file on Windows";
#endif
    // A folder opens for reading but every read of it fails.
    const std::string path = dir_.string();
    detector::ReadEventsResult r = detector::readEvents(path);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("file scan: read " + path + ": ", 0), 0u) << r.err.message();
    EXPECT_TRUE(r.events.empty());
}

TEST(Queue, GetTakesFromTheFrontAndReportsEmpty) {
    detector::queue q;
    EXPECT_EQ(q.get(), std::nullopt);
    q.enqueue("one");
    q.enqueue("two");
    EXPECT_EQ(q.get(), "one");
    q.enqueue("three");
    // "three" was added after a get and still comes out behind "two".
    EXPECT_EQ(drain(q), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(q.get(), std::nullopt);
}

}  // namespace
