// A helper process with its standard input and output connected to the test, for the tests of
// the Linux emulation itself.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <string>

// POSIX leaves this declaration to the program; it is passed on below so that the child gets our
// environment.
extern char** environ;

namespace testsupport {

// A helper process with its standard input and output connected to us.
class StdioChild {
  public:
    StdioChild(const std::string& program, const std::vector<std::string>& args) {
        int in[2], out[2];
        // Close-on-exec keeps the child from inheriting our ends. If it held the write end of its
        // own input, closing ours would not give it an end of file.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates at 0 and 1 lose the close-on-exec flag, so these two stay open in the new
        // program.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        std::string path = program;
        argv.push_back(path.data());
        // `argv` needs writable pointers. They point into `path` and `copy`, which must stay
        // unchanged until the spawn returns.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Takes a path and does not search PATH. A failure does not throw: the test sees it
        // through `started()`.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = fdopen(out[0], "r");
    }
    // The input is closed before the wait, so a child that reads until end of file can finish.
    ~StdioChild() {
        closeInput();
        if (pid_ > 0) wait();
        if (stdout_) fclose(stdout_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Returns "" at end of file and also for an empty line. A line of 600 characters comes in two
    // calls, 511 and then 89, because of the buffer.
    std::string readLine() {
        char line[512];
        if (!fgets(line, sizeof(line), stdout_)) return {};
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    void closeInput() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // The wait status of the ended child.
    int wait() {
        int status = 0;
        // Reaps the child, after which `pid()` gives -1. The result is the raw status, to be read
        // with WIFEXITED and WEXITSTATUS.
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = status;
        return status;
    }
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
    int status_ = 0;
};

}  // namespace testsupport
