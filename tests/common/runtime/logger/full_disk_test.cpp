// The start-up log file on a full disk: a small tmpfs the test mounts (root only).
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/runtime/logger/logger.hpp"
#include "common/runtime/logger/rotating_file.hpp"
#include "tests/support/recording_writer.hpp"
#include "tests/support/small_tmpfs.hpp"

namespace logger {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

base::IoResult write(RotatingFile& f, const std::string& text) {
    return f.Write(std::span<const char>(text.data(), text.size()));
}

class FullDisk : public testsupport::SmallTmpfs {};

// A record cut short by the full disk is ended before the next one, by the same writer or by
// the next process's.
TEST_F(FullDisk, ACutRecordIsEndedBeforeTheNext) {
    for (const bool nextStart : {false, true}) {
        SCOPED_TRACE(nextStart ? "next start" : "same writer");
        const std::string path = file(nextStart ? "next.log" : "same.log");
        auto f = std::make_unique<RotatingFile>(
            RotatingFileOptions{.FileName = path, .MaxSizeBytes = 1 << 20, .Now = {}});
        EXPECT_FALSE(write(*f, "first record\n").err);
        fill();
        // Fills the file's last page, then meets the full disk.
        const base::IoResult cut = write(*f, std::string(5999, 'a') + "\n");
        ASSERT_TRUE(cut.err);
        ASSERT_GT(cut.count, 0u);
        ASSERT_LT(cut.count, 6000u);
        releaseAll();
        if (nextStart) {
            f = std::make_unique<RotatingFile>(
                RotatingFileOptions{.FileName = path, .MaxSizeBytes = 1 << 20, .Now = {}});
        }
        EXPECT_FALSE(write(*f, "next record\n").err);
        EXPECT_EQ(lines(path), (std::vector<std::string>{
                                   "first record", std::string(cut.count, 'a'), "next record"}));
    }
}

// Names of the files created in a folder since the watch began.
class Creations {
  public:
    explicit Creations(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~Creations() { ::close(fd_); }
    std::vector<std::string> names() {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) names_.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names_;
    }

  private:
    int fd_;
    std::vector<std::string> names_;
};

// A start that rotates the start-up log file on a disk without room for the compressed copy
// keeps the backup as it is and says so once; the next start does not try again.
TEST_F(FullDisk, ABackupWithoutRoomIsKeptUncompressedAndRecordedOnce) {
    const std::string path = file("app.log");
    // A full log file of text that compresses poorly, as varied records do.
    std::string full;
    std::mt19937 random(7);
    while (full.size() < (1 << 20) - 100) {
        full += static_cast<char>('!' + random() % 94);
        if (full.size() % 100 == 99) full += '\n';
    }
    std::ofstream(path, std::ios::binary) << full;
    fill();
    release(64 * 1024);  // room for records, none for a compressed megabyte
    Creations created(dir());

    std::vector<std::string> names;
    for (const char* start : {"start one", "start two"}) {
        Config c;
        c.Name = testsupport::uniqueLoggerName("full-disk");
        c.FileName = path;
        c.MaxSize = 1;
        c.MaxBackups = 1;
        auto [log, err] = Create(c);
        ASSERT_FALSE(err);
        log->Info("", start);
        FinishFileWork(base::Duration(60 * base::Duration::Second));
        names.push_back(c.Name);
    }

    std::vector<std::string> backups;
    for (const auto& e : fs::directory_iterator(dir())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("app-")) backups.push_back(name);
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_FALSE(backups[0].ends_with(".gz")) << backups[0];
    EXPECT_EQ(readAll(file(backups[0])), full);
    for (const std::string& name : created.names()) {
        EXPECT_FALSE(name.ends_with(".gz")) << "a compression was tried: " << name;
    }
    size_t recorded = 0;
    for (const std::string& line : lines(path)) {
        if (line.find("Rotated log file kept uncompressed") == std::string::npos) continue;
        ++recorded;
        EXPECT_NE(line.find("compress " + file(backups[0]) + ": not enough space: "),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(recorded, 1u);

    for (const std::string& name : names) {
        Config off;
        off.Name = name;
        off.Destination = DISCARD;
        Update(off);  // closes the file before the disk goes
    }
}

}  // namespace
}  // namespace logger
