// A fresh directory for one test, removed at its end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/system.hpp"

namespace testsupport {

class TempDir {
  public:
    // Named after the running test, the process and a counter, so that neither concurrent test
    // programs nor two directories of one test meet.
    TempDir() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test =
            info ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
        std::string leaf = "mdp-" + test + "-" + std::to_string(processId()) + "-" +
                           std::to_string(counter.fetch_add(1));
        // Typed and parameterised test names carry '/', which is no file name.
        for (char& c : leaf) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::path(::testing::TempDir()) / leaf;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the directory; the file is not created.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes `content` to `name` (creating the folders on the way) and returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        const auto target = path_ / name;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << content;
        return target.string();
    }

  private:
    std::filesystem::path path_;
};

}  // namespace testsupport
