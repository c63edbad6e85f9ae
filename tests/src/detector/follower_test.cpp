/*
 * Exercises a follower that hands out items from an events file which may be absent at first or
 * rotated later, and the text form of the position it resumes from. Tests pull items with next()
 * until a line or an empty result comes back. A line carries the position just past itself, and a
 * new follower given that position goes on from there. stop() comes from a different thread than
 * the one inside next().
 */
#include "src/detector/follower.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "src/detector/state_file.hpp"

namespace {

namespace fs = std::filesystem;
using detector::FollowItem;
using detector::Position;

class FollowerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mdp-follower-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path() const { return (dir_ / "events.txt").string(); }
    // Creates the file when it is missing, which is how a fresh one appears after a rotation. The
    // stream is closed on return, so the follower can see the text.
    void append(const std::string& text) const {
        std::ofstream(path(), std::ios::binary | std::ios::app) << text;
    }

    fs::path dir_;
};

TEST_F(FollowerTest, StopEndsAWaitForAFileThatNeverComes) {
    detector::Follower follower(path(), std::nullopt);
    auto first = follower.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, FollowItem::Kind::Info);
    EXPECT_EQ(first->text, "Malware detector: waiting for the events file to appear");
    auto waiting = std::async(std::launch::async, [&] { return follower.next(); });
    // Nothing ensures that the other thread is already waiting here, so stop() must work both
    // before and during the wait.
    follower.stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

TEST_F(FollowerTest, LinesCarryTheOffsetAfterThemAndAResumeSkipsWhatWasFinished) {
    // "one" with its CR LF fills bytes 0 to 4, so its end is 5. The empty line is byte 5 and is
    // passed over; "two" and its line feed fill bytes 6 to 9, giving 10.
    append("one\r\n\ntwo\n");
    Position end;
    {
        detector::Follower follower(path(), std::nullopt);
        auto one = follower.next();
        ASSERT_TRUE(one);
        EXPECT_EQ(one->text, "one");
        EXPECT_EQ(one->end.offset, 5u);
        end = one->end;
    }
    detector::Follower resumed(path(), end);
    auto two = resumed.next();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->kind, FollowItem::Kind::Line);
    EXPECT_EQ(two->text, "two");
    EXPECT_EQ(two->end.offset, 10u);
}

#ifdef __linux__
// The inotify watches this process holds, as the system lists them.
size_t inotifyWatches() {
    size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(fd.path());
        // The kernel lists one such line per watch in the descriptor's entry; the comparison adds
        // 1 or 0.
        for (std::string line; std::getline(in, line);) n += line.rfind("inotify wd:", 0) == 0;
    }
    return n;
}

TEST_F(FollowerTest, AFinishedFileIsNoLongerWatched) {
    append("line 0\n");
    detector::Follower follower(path(), std::nullopt);
    // Passes over notices, so the caller sees a line or the empty result of a stopped follower.
    auto line = [&] {
        for (;;) {
            auto item = follower.next();
            if (!item || item->kind == FollowItem::Kind::Line) return item;
        }
    };
    ASSERT_TRUE(line());
    // Taken after the first line, when the follower is already at work on the file. Keeping one
    // watch per finished file would end four above this.
    const size_t before = inotifyWatches();
    constexpr int kRotations = 4;
    for (int i = 1; i <= kRotations; ++i) {
        // The rotated files stay on disk.
        fs::rename(path(), dir_ / ("events.txt." + std::to_string(i)));
        append("line " + std::to_string(i) + "\n");
        auto got = line();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->text, "line " + std::to_string(i));
    }
    EXPECT_LE(inotifyWatches(), before);
}
#endif

TEST(StateText, ReadsBackWhatItWritesAndNothingElse) {
    const detector::Position p{{2049, 123456789}, 42};
    EXPECT_EQ(detector::parseState(detector::stateText(p)), p);
    // The last number is the largest 64-bit unsigned value, so the whole range must survive the
    // round trip.
    const detector::Position withHead{{2049, 7}, 4096, 1024, 18446744073709551615ull};
    EXPECT_EQ(detector::parseState(detector::stateText(withHead)), withHead);
    // An earlier run's state file, without the first bytes: still read, not checked.
    EXPECT_EQ(detector::parseState("events-position 1 1 2 3\n"), (Position{{1, 2}, 3}));
    // The final newline is required, so text cut off inside its last number is refused. The twenty
    // nines do not fit in 64 bits.
    for (const char* bad :
         {"", "events-position 1 1 2\n", "events-position 1 1 2 3", "events-position 1 1 2 3\nx",
          "events-position 2 1 2 3\n", "events-position 2 1 2 3 4 5\n", "events-position 3 1 2 3\n",
          "events-position 1 -1 2 3\n", "events-position 1 1 2 99999999999999999999\n"}) {
        EXPECT_FALSE(detector::parseState(bad)) << bad;
    }
}

}  // namespace
