/*
 * Runs RotatingFile against real temporary directories and checks the names and contents it leaves
 * there. A write that does not fit first moves the current file aside as a backup named after the
 * clock, then starts a new one. Pruning and compression happen on a separate thread, the mill, so
 * a test calls waitIdle before it looks at backups. The clock is passed in through Now:
 * SteppingClock gives distinct stamps, and a fixed instant forces equal ones. Backups are unpacked
 * with zlib directly, independently of the class under test.
 */
#include "common/runtime/logger/rotating_file.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/platform_skips.hpp"
#include "tests/support/recording_writer.hpp"
#include "tests/support/scarce_threads.hpp"
#include "tests/support/temp_dir.hpp"

namespace logger {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using namespace std::chrono;

// 2023-01-05T03:04:05.123Z, one millisecond further at each call.
struct SteppingClock {
    // Shared, so that copies of the clock go on counting together, and atomic because the writer
    // and the mill may both read the time.
    std::shared_ptr<std::atomic<int>> ticks = std::make_shared<std::atomic<int>>(0);
    base::Time start =
        sys_days(year(2023) / January / 5) + hours(3) + minutes(4) + seconds(5) + milliseconds(123);
    // The increment comes after the read: the first call gives exactly start, hence the stamp
    // ending in .123 on a first backup, and the second gives .124.
    base::Time operator()() const { return start + milliseconds((*ticks)++); }
};

// Binary mode keeps the bytes as they are on Windows too, so sizes can be compared. A file that
// cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The content of a gzip file, read by its path as the system names it (wide on Windows).
std::string readGzip(const fs::path& p) {
    std::string packed = readFile(p);
    z_stream zs{};
    // 15 asks for the largest window and the added 16 makes zlib accept a gzip header only, so a
    // file stored uncompressed under a .gz name is reported as unreadable.
    if (packed.empty() || inflateInit2(&zs, 15 + 16) != Z_OK) return "<unreadable>";
    zs.next_in = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[4096];
    int status = Z_OK;
    // Each pass unpacks up to 4096 bytes. The loop ends at the end of the stream or at any error;
    // a truncated file runs out of input and gives Z_BUF_ERROR, so it cannot loop forever.
    while (status == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        status = inflate(&zs, Z_NO_FLUSH);
        // avail_out is the space left unused, so the difference is the number of bytes this pass
        // produced.
        out.append(buffer, sizeof buffer - zs.avail_out);
    }
    inflateEnd(&zs);
    // Only a complete stream counts. A backup cut short gives the marker text, not the part that
    // could be unpacked.
    return status == Z_STREAM_END ? out : "<unreadable>";
}

// Lists one level only, and a subdirectory counts as an entry too. The set is sorted by name,
// which some tests rely on for the order of backups.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

base::IoResult write(RotatingFile& f, const std::string& text) {
    return f.Write(std::span<const char>(text.data(), text.size()));
}

TEST(RotatingFileTest, OpensLazilyCreatesTheDirectoryAndAppendsWhenTheWriteFits) {
    TempDir dir;
    const std::string path = dir.file("nested/logs/app.log");
    {
        RotatingFile f({.FileName = path, .MaxSizeBytes = 100, .Now = {}});
        // The constructor touches nothing on disk; the directory and the file appear with the
        // first write.
        EXPECT_FALSE(fs::exists(dir.path() / "nested"));
        EXPECT_FALSE(write(f, "one\n").err);
        EXPECT_FALSE(write(f, "two\n").err);
        // Read while the file is still open, so a write must not hold text back until Close.
        EXPECT_EQ(readFile(path), "one\ntwo\n");
        EXPECT_FALSE(f.Close());
        EXPECT_FALSE(write(f, "after close\n").err);  // opens again, appending
    }
    // A new object on an existing file continues it: 20 bytes are there and 6 are added, well
    // below 100, so no backup appears in the listing.
    RotatingFile again({.FileName = path, .MaxSizeBytes = 100, .Now = {}});
    EXPECT_FALSE(write(again, "three\n").err);
    again.waitIdle();
    EXPECT_EQ(readFile(path), "one\ntwo\nafter close\nthree\n");
    EXPECT_EQ(names(dir.path() / "nested/logs"), std::set<std::string>{"app.log"});
}

// A folder whose UTF-8 name is no ANSI text on Windows: "журнал-ü".
struct NonAsciiFolder {
    // The char8_t type makes fs::path read the bytes as UTF-8 on each platform, while file() hands
    // the same bytes over as a plain string.
    static constexpr char8_t kName[] = u8"\u0436\u0443\u0440\u043d\u0430\u043b-\u00fc";
    TempDir dir;
    // Must stay declared after dir, because members are initialised in order of declaration and
    // this one uses dir.
    fs::path path = dir.path() / fs::path(kName);
    // The log file's name in it, as the configuration gives it: UTF-8.
    std::string file(const std::string& name) const {
        // The end is moved back by one to leave out the terminating zero, which would otherwise
        // sit in the middle of the path.
        return dir.path().string() + "/" + std::string(std::begin(kName), std::end(kName) - 1) +
               "/" + name;
    }
    // Only the folder named, and nothing beside it under another spelling.
    void expectAlone() const {
        // A name read in the wrong encoding would create a second folder beside this one, so both
        // the name and the number of entries are checked.
        int entries = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            ++entries;
            EXPECT_TRUE(e.path().filename() == fs::path(kName));
        }
        EXPECT_EQ(entries, 1);
    }
};

TEST(RotatingFileTest, WritesItsFileAndBackupsIntoAFolderWithANonAsciiName) {
    // The name is UTF-8 whatever the system's code page: on Windows it must not be read as ANSI.
    NonAsciiFolder folder;
    const std::string path = folder.file("app.log");
    {
        // Two lines of 4 bytes make 8; "three\n" would bring the file to 14, over 12, so the first
        // two lines move to the backup.
        RotatingFile f({.FileName = path, .MaxSizeBytes = 12, .Now = SteppingClock{}});
        EXPECT_FALSE(write(f, "one\n").err);
        EXPECT_FALSE(write(f, "two\n").err);
        EXPECT_FALSE(write(f, "three\n").err);  // rotates first
        f.waitIdle();
    }
    RotatingFile again({.FileName = path, .MaxSizeBytes = 12, .Now = SteppingClock{}});
    // 6 bytes in the file plus 5 make 11, below 12, so the file is continued and there is still
    // one backup.
    EXPECT_FALSE(write(again, "four\n").err);  // appends to the file left there
    EXPECT_FALSE(again.Close());
    again.waitIdle();

    folder.expectAlone();
    EXPECT_EQ(readFile(folder.path / "app.log"), "three\nfour\n");
    EXPECT_EQ(readFile(folder.path / "app-2023-01-05T03-04-05.123.log"), "one\ntwo\n");
    EXPECT_EQ(names(folder.path),
              (std::set<std::string>{"app.log", "app-2023-01-05T03-04-05.123.log"}));
}

TEST(RotatingFileTest, PrunesAndCompressesBackupsInAFolderWithANonAsciiName) {
    // The clean-up reads the folder and names the backups: on Windows a name taken through the
    // ANSI code page fails there, and the backups would pile up uncompressed.
    NonAsciiFolder folder;
    RotatingFile f({.FileName = folder.file("app.log"),
                    .MaxSizeBytes = 12,
                    .MaxBackups = 1,
                    .Compress = true,
                    .Now = SteppingClock{}});
    // "three\n" and "five\n" each trigger a rotation: 8 + 6 = 14 and 11 + 5 = 16 both exceed 12.
    // The first backup holds "one" and "two", the second "three" and "four", and the limit of one
    // leaves the second.
    for (const char* line : {"one\n", "two\n", "three\n", "four\n", "five\n"}) {
        EXPECT_FALSE(write(f, line).err);
        f.waitIdle();
    }
    folder.expectAlone();
    const std::set<std::string> files = names(folder.path);
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    EXPECT_EQ(readFile(folder.path / "app.log"), "five\n");
    // Found by its suffix and not by its full name, because the stamp of the second backup depends
    // on how often the clock was read before it.
    const auto backup = std::find_if(files.begin(), files.end(),
                                     [](const std::string& n) { return n.ends_with(".log.gz"); });
    ASSERT_NE(backup, files.end()) << ::testing::PrintToString(files);
    EXPECT_EQ(readGzip(folder.path / *backup), "three\nfour\n");
}

// 100 bytes a file, five compressed backups, on the stepping clock.
RotatingFileOptions compressingSmallFile(const std::string& path) {
    return {.FileName = path,
            .MaxSizeBytes = 100,
            .MaxBackups = 5,
            .Compress = true,
            .Now = SteppingClock()};
}

TEST(RotatingFileTest, RotatesBeforeAWriteThatWouldOverflowAndCompressesTheBackup) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    RotatingFile f(compressingSmallFile(path));
    const std::string first(60, 'a');
    const std::string second(40, 'b');  // exactly fills the file: no rotation
    const std::string third(10, 'c');
    EXPECT_FALSE(write(f, first).err);
    EXPECT_FALSE(write(f, second).err);
    // 60 + 40 is exactly 100 and still fits; 10 more would make 110, so the full file is moved
    // away before this write.
    EXPECT_FALSE(write(f, third).err);
    f.waitIdle();
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{"app.log", "app-2023-01-05T03-04-05.123.log.gz"}));
    EXPECT_EQ(readGzip(dir.path() / "app-2023-01-05T03-04-05.123.log.gz"), first + second);
    EXPECT_EQ(readFile(path), third);
}

#ifndef _WIN32  // threads are taken away through the Linux address-space limit
TEST(RotatingFileTest, ABackupWithNoThreadToCompressItIsCompressedAtTheNextRotation) {
    MDP_SKIP_UNDER_SANITIZERS("the sanitizer's shadow memory needs room the limit leaves out");
    TempDir dir;
    const std::string path = dir.file("app.log");
    RotatingFile f(compressingSmallFile(path));
    // Matches the end of the name, so ".log" does not count a compressed backup ending in
    // ".log.gz".
    const auto count = [&](const std::string& suffix) {
        const std::set<std::string> all = names(dir.path());
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& n) { return n.ends_with(suffix); });
    };
    std::ofstream(path) << std::string(60, 'a');
    {
        // The first write opens the file and rotates it: the mill's thread is needed now.
        testsupport::ScarceThreads noThreads;
        // 60 bytes found plus 60 new exceed 100, so this write rotates. Failing to start the
        // thread must not reach the caller as a write error.
        EXPECT_FALSE(write(f, std::string(60, 'b')).err);
    }
    // Has to return even though no clean-up thread could be started for the rotation above.
    f.waitIdle();
    EXPECT_EQ(count(".log"), 2);  // the file and its backup, kept as it is
    EXPECT_FALSE(write(f, std::string(60, 'c')).err);
    f.waitIdle();
    // One rotation, two compressed files: the clean-up goes through the backups in the folder, not
    // just the newest, and so picks up the one left behind.
    EXPECT_EQ(count(".log.gz"), 2);
    EXPECT_EQ(readFile(path), std::string(60, 'c'));
}
#endif

TEST(RotatingFileTest, AnExistingFileThatCannotTakeTheFirstWriteIsRotatedFirst) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    // The temporary stream closes at the end of this statement, so its text is on disk before
    // RotatingFile opens the path.
    std::ofstream(path) << std::string(95, 'x');
    RotatingFile f({.FileName = path, .MaxSizeBytes = 100, .Now = SteppingClock()});
    // The limit is stricter for a file found on opening than for one already open: here 100 in
    // total rotates, while 60 + 40 in the compression test above stayed in one file.
    EXPECT_FALSE(write(f, "12345").err);  // 95 + 5 is not below 100
    f.waitIdle();
    EXPECT_EQ(readFile(path), "12345");
    EXPECT_EQ(readFile(dir.path() / "app-2023-01-05T03-04-05.123.log"), std::string(95, 'x'));
}

TEST(RotatingFileTest, AWriteLargerThanTheMaximumFails) {
    TempDir dir;
    RotatingFile f({.FileName = dir.file("app.log"), .MaxSizeBytes = 100, .Now = {}});
    // One byte over the limit. A write of exactly the maximum is accepted, as the tests with
    // 10-byte writes and a 10-byte limit show.
    const base::IoResult r = write(f, std::string(101, 'x'));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.err.message(), "write length 101 exceeds maximum file size 100");
    // The length is checked before the file is opened, so a refused write leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir.file("app.log")));
}

TEST(RotatingFileTest, KeepsOnlyTheNewestBackupsAndThoseYoungerThanTheMaximumAge) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    // Left by earlier runs: one 40 days old, one 10 days old, one foreign file.
    std::ofstream(dir.file("app-2022-11-26T03-04-05.000.log.gz")) << "old";
    std::ofstream(dir.file("app-2022-12-26T03-04-05.000.log")) << "young";
    std::ofstream(dir.file("other-2022-11-26T03-04-05.000.log")) << "not ours";

    RotatingFile f({.FileName = path,
                    .MaxSizeBytes = 10,
                    .MaxBackups = 3,
                    .MaxAgeDays = 30,
                    .Compress = true,
                    .Now = SteppingClock()});
    // Each write fills a file, so the next one rotates it. The 40-day backup goes by age; the
    // count of three then drops the young one when "c" is moved away, and "a" when "d" is. That
    // leaves b, c and d as backups and e in the current file.
    for (char c : std::string("abcde")) {
        EXPECT_FALSE(write(f, std::string(10, c)).err);
        f.waitIdle();
    }
    // Four rotations made four backups; with the young one, only the three newest stay.
    std::vector<std::string> left;
    for (const std::string& name : names(dir.path())) {
        if (name.starts_with("app-")) left.push_back(name);
    }
    // Its stamp is 40 days old as well, but the prefix is not that of app.log, so the clean-up
    // must leave it alone.
    EXPECT_TRUE(names(dir.path()).contains("other-2022-11-26T03-04-05.000.log"));
    ASSERT_EQ(left.size(), 3u);
    // The last two digits of the millisecond stay open because they depend on how many times the
    // clock was read in between.
    const std::regex rotated(R"(app-2023-01-05T03-04-05\.1\d\d\.log\.gz)");
    std::string contents;
    for (const std::string& name : left) {
        EXPECT_TRUE(std::regex_match(name, rotated)) << name;
        contents += readGzip(dir.path() / name);
    }
    // Relies on names() being sorted: stamps of equal width sort by time, so the pieces join from
    // oldest to newest.
    EXPECT_EQ(contents, std::string(10, 'b') + std::string(10, 'c') + std::string(10, 'd'));
    EXPECT_EQ(readFile(path), std::string(10, 'e'));
}

TEST(RotatingFileTest, AgeAloneRemovesOldBackups) {
    TempDir dir;
    std::ofstream(dir.file("app-2022-11-26T03-04-05.000.log")) << "old";
    std::ofstream(dir.file("app-2022-12-26T03-04-05.000.log")) << "young";
    RotatingFile f({.FileName = dir.file("app.log"),
                    .MaxSizeBytes = 10,
                    .MaxAgeDays = 30,
                    .Now = SteppingClock()});
    // One byte into a new file causes no rotation, so this shows that the clean-up also runs when
    // the file is first opened. With no backup count set, age is the sole reason for removal.
    EXPECT_FALSE(write(f, "x").err);
    f.waitIdle();
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{"app.log", "app-2022-12-26T03-04-05.000.log"}));
}

// A backup dated in the future, left by a start under a clock 40 days ahead or planted with
// its name and modification time in the future, against the rotation made at the right time.
struct FutureBackupCase {
    const char* name;
    bool madeByARunAhead;  // else planted, compressed, with its modification time ahead too
};

// GoogleTest finds this through the argument's namespace and prints the case name on failure in
// place of the raw bytes of the struct.
void PrintTo(const FutureBackupCase& c, std::ostream* os) {
    *os << c.name;
}

class FutureDatedBackup : public ::testing::TestWithParam<FutureBackupCase> {};

// With room for one backup, sorting by stamp alone would keep the one dated 14 February and delete
// the one just made on 5 January. The test expects the opposite: a backup dated after the clock
// must give way.
TEST_P(FutureDatedBackup, NeverPushesOutABackupMadeSince) {
    const FutureBackupCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("app.log");
    // The start-up log file's limits: one backup, 30 days.
    const RotatingFileOptions limits{.FileName = path,
                                     .MaxSizeBytes = 10,
                                     .MaxBackups = 1,
                                     .MaxAgeDays = 30,
                                     .Compress = true,
                                     .Now = {}};
    // Fixed clocks: the names are then known whatever the order of the mill's and the writer's
    // readings.
    const base::Time instant = SteppingClock().start;
    const std::string ahead = "app-2023-02-14T03-04-05.123.log.gz";  // 40 days after the clock
    if (c.madeByARunAhead) {
        RotatingFileOptions options = limits;
        options.Now = [instant] { return instant + days(40); };
        std::ofstream(path) << std::string(10, 'a');
        RotatingFile f(options);
        // The file already holds 10 bytes, so this write rotates the a's into a backup stamped 40
        // days ahead and leaves the b's as the current file.
        EXPECT_FALSE(write(f, std::string(10, 'b')).err);
        f.waitIdle();
    } else {
        std::ofstream(path) << std::string(10, 'b');
        gzFile gz = gzopen(dir.file(ahead).c_str(), "wb");
        ASSERT_NE(gz, nullptr);
        gzwrite(gz, "aaaaaaaaaa", 10);
        gzclose(gz);
        fs::last_write_time(dir.file(ahead), fs::file_time_type::clock::now() + days(40));
    }
    // Both branches arrive at the same state: the b's in app.log and the a's in the backup from
    // the future.
    ASSERT_TRUE(names(dir.path()).contains(ahead));

    RotatingFileOptions options = limits;
    options.Now = [instant] { return instant; };
    RotatingFile f(options);
    // Rotates the b's under the correct clock and so starts the clean-up that has to choose
    // between the two backups.
    EXPECT_FALSE(write(f, std::string(10, 'c')).err);
    f.waitIdle();
    const std::string made = "app-2023-01-05T03-04-05.123.log.gz";
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"app.log", made}));
    EXPECT_EQ(readGzip(dir.path() / made), std::string(10, 'b'));
    EXPECT_EQ(readFile(path), std::string(10, 'c'));
}

// The case names become part of the test names, so they may hold letters, digits and underscores,
// but no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, FutureDatedBackup,
                         ::testing::Values(FutureBackupCase{"MadeByARunAhead", true},
                                           FutureBackupCase{"PlantedAhead", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RotatingFileTest, ConcurrentWritersKeepEveryRecordWhole) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    constexpr int kThreads = 4;
    constexpr int kRecords = 400;
    {
        // No backup count or age is set, so no backup is removed and the records can be counted in
        // full afterwards.
        RotatingFile f(
            {.FileName = path, .MaxSizeBytes = 4096, .Compress = true, .Now = SteppingClock()});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&f, t] {
                for (int i = 0; i < kRecords; ++i) {
                    // Lengths vary through the 0 to 49 dots, so rotations fall at different
                    // points, and the bar before the newline shows that a record is complete.
                    write(f, "thread " + std::to_string(t) + " record " + std::to_string(i) + " " +
                                 std::string(static_cast<size_t>(i % 50), '.') + "|\n");
                }
            });
        }
        for (auto& th : threads) th.join();
        f.waitIdle();
    }
    std::string all;
    size_t backups = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".gz")) {
            all += readGzip(e.path());
            ++backups;
        } else {
            // After waitIdle the current file is the one name allowed without .gz; a backup left
            // uncompressed fails here.
            EXPECT_EQ(name, "app.log");
            all += readFile(e.path());
        }
    }
    // A record averages about 46 bytes, so 1600 of them make roughly 74,000 bytes, or some 18
    // files of 4096. More than 5 backups shows that the threads really wrote across rotations.
    EXPECT_GT(backups, 5u);
    std::set<std::string> seen;
    size_t start = 0;
    // The files are joined in whatever order the directory gives. That is harmless as long as each
    // ends with a newline; a record split over two files would form a broken line here.
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = all.substr(start, end - start);
        ASSERT_TRUE(line.starts_with("thread ") && line.ends_with("|")) << line;
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    // start sits one past the last newline, so equality means no unfinished text follows it.
    EXPECT_EQ(start, all.size());
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

struct SameMillisecondCase {
    const char* name;
    bool compress;
    // 0 sets no limit, as the cases that keep "abc" show.
    int maxBackups;
    bool settleBetween;  // the previous backup is compressed before the next rotation
    std::string kept;    // the letters of the backups that stay, oldest first
};

void PrintTo(const SameMillisecondCase& c, std::ostream* os) {
    *os << c.name;
}

class RotationsInOneMillisecond : public ::testing::TestWithParam<SameMillisecondCase> {};

// The clock stands still, so the three rotations caused by four 10-byte writes ask for the same
// backup name. Each must get a name of its own; a plain rename onto the same name would lose the
// earlier text.
TEST_P(RotationsInOneMillisecond, NeverReplaceAnEarlierBackup) {
    const SameMillisecondCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("app.log");
    const base::Time instant = SteppingClock().start;
    {
        RotatingFile f({.FileName = path,
                        .MaxSizeBytes = 10,
                        .MaxBackups = c.maxBackups,
                        .Compress = c.compress,
                        .Now = [instant] { return instant; }});
        for (char letter : std::string("abcd")) {
            EXPECT_FALSE(write(f, std::string(10, letter)).err);
            // With compression on, the earlier backup then exists only as .log.gz when the next
            // rotation picks its name, so a check for a free .log name alone would not be enough.
            if (c.settleBetween) f.waitIdle();
        }
        f.waitIdle();
    }
    // The optional "-" and digits are what tells backups with equal stamps apart.
    const std::regex rotated(R"(app-2023-01-05T03-04-05\.123(-\d+)?\.log(\.gz)?)");
    std::string kept;
    std::vector<std::string> backups;
    for (const std::string& name : names(dir.path())) {
        if (name == "app.log") continue;
        EXPECT_TRUE(std::regex_match(name, rotated)) << name;
        EXPECT_EQ(name.ends_with(".gz"), c.compress) << name;
        backups.push_back(name);
    }
    for (const std::string& name : backups) {
        const std::string text =
            c.compress ? readGzip(dir.path() / name) : readFile(dir.path() / name);
        ASSERT_EQ(text.size(), 10u) << name;
        kept += text[0];
    }
    // Directory order is not age here: "-" sorts before ".", so a numbered name comes ahead of the
    // one without a number. Sorting the letters makes the result comparable.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(readFile(path), std::string(10, 'd'));
}

// The two cases with a limit of 2 expect "bc", so among equal stamps the clean-up must still know
// which backup is the oldest.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotationsInOneMillisecond,
    ::testing::Values(SameMillisecondCase{"Plain", false, 0, false, "abc"},
                      SameMillisecondCase{"Compressed", true, 0, false, "abc"},
                      SameMillisecondCase{"CompressedOneByOne", true, 0, true, "abc"},
                      SameMillisecondCase{"NewestTwoKept", false, 2, true, "bc"},
                      SameMillisecondCase{"NewestTwoKeptCompressed", true, 2, true, "bc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace logger
