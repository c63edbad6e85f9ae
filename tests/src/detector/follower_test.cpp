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
    follower.stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

TEST_F(FollowerTest, LinesCarryTheOffsetAfterThemAndAResumeSkipsWhatWasFinished) {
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

TEST(StateText, ReadsBackWhatItWritesAndNothingElse) {
    const detector::Position p{{2049, 123456789}, 42};
    EXPECT_EQ(detector::parseState(detector::stateText(p)), p);
    for (const char* bad :
         {"", "events-position 1 1 2\n", "events-position 1 1 2 3", "events-position 1 1 2 3\nx",
          "events-position 2 1 2 3\n", "events-position 1 -1 2 3\n",
          "events-position 1 1 2 99999999999999999999\n"}) {
        EXPECT_FALSE(detector::parseState(bad)) << bad;
    }
}

}  // namespace
