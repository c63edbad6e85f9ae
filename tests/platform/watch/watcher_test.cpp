#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/watch/watch.hpp"
#include "tests/support/platform_skips.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Takes whatever the watcher has seen so far, without waiting.
bool changed(watch::Watcher& w) {
    return w.wait(0ms);
}

// Long enough for any change already made to be seen: on Windows (and under Wine) the folder's
// notification reaches the waiter a moment after the write.
constexpr auto kSeen = 10s;

TEST(Watcher, WritesToOtherFilesInTheFolderEndNoWaitAndWritesToTheFileDo) {
    testsupport::TempDir dir;
    const std::string events = dir.write("events.txt", "a\n");
    auto w = watch::Watcher::create(events);
    ASSERT_TRUE(w.ok()) << w.error().message();
    auto file = watch::File::open(events);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_GE(w.value()->watchFile(*file.value()), 0);
    [[maybe_unused]] const uint64_t before = w.value()->wakeups();
    for (int i = 0; i < 500; ++i) append(dir.file("neighbour.log"), "x\n");
    // A negative check with no event to wait on: a wait that ends for a neighbour ends here.
    EXPECT_FALSE(w.value()->wait(200ms));
#ifndef _WIN32
    // The folder's notification on Windows has no per-file form: the waiting thread wakes, sees
    // the name and waits on.
    // One wake-up: its name appearing, which is looked at and found to be another.
    EXPECT_LE(w.value()->wakeups() - before, 1u) << "wake-ups for 500 writes to a neighbour";
#endif

    append(events, "b\n");
    EXPECT_TRUE(w.value()->wait(kSeen));
    // Renamed away, the file is still watched by what it is.
    fs::rename(events, dir.file("events.txt.1"));
    EXPECT_TRUE(w.value()->wait(kSeen));
    append(dir.file("events.txt.1"), "c\n");
    EXPECT_TRUE(w.value()->wait(kSeen));
}

TEST(Watcher, AFolderThatGoesIsPolledUntilItIsBack) {
    MDP_SKIP_ON_WINDOWS("a folder with a change notification open is not removed at once");
    testsupport::TempDir dir;
    const std::string events = (dir.path() / "logs" / "events.txt").string();
    auto w = watch::Watcher::create(events);
    ASSERT_TRUE(w.ok()) << w.error().message();
    EXPECT_TRUE(w.value()->polling()) << "missing at start";
    // While polling, the end of a period counts as a change.
    EXPECT_TRUE(w.value()->wait(std::nullopt));
    fs::create_directory(dir.path() / "logs");
    // Each wait looks for the folder first: it is watched from then on.
    (void)changed(*w.value());
    EXPECT_FALSE(w.value()->polling());
    append(events, "a\n");
    EXPECT_TRUE(changed(*w.value()));
    fs::remove_all(dir.path() / "logs");
    EXPECT_TRUE(changed(*w.value()));
    EXPECT_TRUE(w.value()->wait(std::nullopt));
    EXPECT_TRUE(w.value()->polling());
}

TEST(Watcher, ASymbolicLinkIsWatchedWhereItLeads) {
    MDP_SKIP_ON_WINDOWS("making a symbolic link needs a privilege tests do not have");
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "logs");
    const std::string events = dir.file("events.txt");
    fs::create_symlink("logs/real.log", events);
    auto w = watch::Watcher::create(events);
    ASSERT_TRUE(w.ok()) << w.error().message();
    append(dir.file("logs/real.log"), "a\n");
    EXPECT_TRUE(changed(*w.value())) << "the target appeared";
    append(dir.file("logs/other.log"), "a\n");
    EXPECT_FALSE(changed(*w.value()));
}

}  // namespace
