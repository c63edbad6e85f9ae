// A small tmpfs mounted for one test (Linux, root only), to run the product on a full disk.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Mounts a tmpfs of the given size on a fresh directory in SetUp, and skips the test with the
// reason where that cannot be done; unmounts it in TearDown.
class SmallTmpfs : public ::testing::Test {
  protected:
    explicit SmallTmpfs(std::string size = "4m") : size_(std::move(size)) {}

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        char dir[] = "/tmp/mdp-tmpfs-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        const std::string options = "size=" + size_;
        if (::mount("tmpfs", dir, "tmpfs", 0, options.c_str()) != 0) {
            const int err = errno;
            ::rmdir(dir);
            dir_.clear();
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(err);
        }
    }
    void TearDown() override {
        if (dir_.empty()) return;
        ::umount2(dir_.c_str(), MNT_DETACH);
        ::rmdir(dir_.c_str());
    }

    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    // Takes every free byte of the tmpfs with a filler file.
    void fill() {
        const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::vector<char> chunk(64 * 1024, 'f');
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n > 0) continue;
            ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
            break;
        }
        ::close(fd);
    }
    // Gives `bytes` of the filler back (whole pages on a tmpfs).
    void release(off_t bytes) {
        const std::string filler = file("filler");
        struct stat st {};
        ASSERT_EQ(::stat(filler.c_str(), &st), 0);
        ASSERT_EQ(::truncate(filler.c_str(), st.st_size > bytes ? st.st_size - bytes : 0), 0);
    }
    void releaseAll() { ::unlink(file("filler").c_str()); }

  private:
    std::string size_;
    std::string dir_;
};

}  // namespace testsupport
