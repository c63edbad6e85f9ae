// Ctrl+C in a terminal: the signal goes to the whole foreground process group. The host must
// take it alone and stop the plugin with the shutdown request, whatever the plugin is doing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace e2e {
using testsupport::kHangGuard;
namespace {

// The host's standard output through a FIFO, so the test can wait for a line to arrive.
class OutputFifo {
  public:
    explicit OutputFifo(const std::filesystem::path& path) : path_(path.string()) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    ~OutputFifo() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& path() const { return path_; }

    // Opened before the host starts, so that its open of the writing end does not wait;
    // reads block once the host holds the writing end.
    void open() { fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK); }
    void blockOnRead() { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK); }

    // Reads until `part` has arrived; false at the end of the output or on the hang guard.
    bool readUntil(const std::string& part) {
        while (text_.find(part) == std::string::npos) {
            if (!readSome()) return false;
        }
        return true;
    }
    // Reads to the end of the output (the host and everything holding its output are gone).
    const std::string& readAll() {
        while (readSome()) {
        }
        return text_;
    }

  private:
    bool readSome() {
        pollfd p{fd_, POLLIN, 0};
        const int guardMs = static_cast<int>(kHangGuard.count() / base::Duration::Millisecond);
        if (::poll(&p, 1, guardMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        text_.append(buf, static_cast<size_t>(n));
        return true;
    }

    std::string path_;
    int fd_ = -1;
    std::string text_;
};

// Repeated, since the plugin may be anywhere in its start-up when the signal comes.
TEST(PluginHostInterrupt, CtrlCToTheHostsGroupStopsThePluginThroughTheShutdownRequest) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PluginRun run(configWith("", "5ms"), "alpha\nbeta\n");
        OutputFifo out(run.dir() / "host-output");
        out.open();
        process::StartOptions options;
        options.workingDirectory = run.dir().string();
        options.stdoutPath = out.path();
        options.newProcessGroup = true;  // the host leads a group, as a shell's job does
        auto host = process::Child::start({PluginRun::pluginHostPath(), "--plugin",
                                           PluginRun::pluginPath(), "--config", "config.json"},
                                          options);
        ASSERT_TRUE(host);
        out.blockOnRead();
        ASSERT_TRUE(out.readUntil("host | started")) << out.readAll();

        ASSERT_EQ(::kill(-static_cast<pid_t>(host.value()->pid()), SIGINT), 0);
        int status = -1;
        const bool ended = host.value()->waitFor(kHangGuard.chrono(), status);
        if (!ended) host.value()->kill();
        const std::string text = out.readAll();
        ASSERT_TRUE(ended) << text;
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("shutdown | 200 STOP NOW"), std::string::npos) << text;
        EXPECT_NE(text.find("Received shutdown call, shutting down the plugin"), std::string::npos)
            << text;
        EXPECT_NE(text.find("plugin exited with status 0"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace e2e
