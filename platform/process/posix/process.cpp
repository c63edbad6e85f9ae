/*
 * Starts a program with posix_spawn and hands its pid to a PosixChild, whose own detached thread
 * collects the exit status. That thread publishes the status under the mutex and wakes whoever
 * waits; waiting and signalling both go by the same done flag. The directory of the running
 * program is read from /proc.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process/process.hpp"

extern char** environ;

namespace process {
namespace {

class PosixChild final : public Child {
  public:
    explicit PosixChild(pid_t pid) : pid_(pid) {
        // One reaper per child, so waits with a time-out need no polling.
        std::thread([this, self = pid] {
            int raw = 0;
            // A signal handled by this thread can cut waitpid short, so that case is retried.
            while (waitpid(self, &raw, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard lock(mutex_);
            // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            done_ = true;
            // Notified with the lock still held, so a destructor waiting for done_ cannot finish
            // and destroy the condition variable during this call.
            cv_.notify_all();
        }).detach();
    }
    ~PosixChild() override {
        // The reaper refers to this object: wait for it.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
    }

    int wait() override {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
        return status_;
    }
    bool waitFor(std::chrono::nanoseconds timeout, int& status) override {
        std::unique_lock lock(mutex_);
        // On a time-out the caller's status is left untouched.
        if (!cv_.wait_for(lock, timeout, [&] { return done_; })) return false;
        status = status_;
        return true;
    }
    bool interrupt() override { return signal(SIGINT); }
    void kill() override { signal(SIGKILL); }
    long pid() const override { return pid_; }

  private:
    bool signal(int sig) {
        std::lock_guard lock(mutex_);
        // Once done_ is set the pid has been reaped and may belong to another process, so nothing
        // is sent.
        return !done_ && ::kill(pid_, sig) == 0;
    }

    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int status_ = -1;
};

}  // namespace

base::Result<std::unique_ptr<Child>> Child::start(const std::vector<std::string>& argv,
                                                  const StartOptions& options) {
    if (argv.empty()) return base::newError("start process: no program");
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which must stay unchanged until posix_spawn
    // returns. The cast only satisfies its signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.workingDirectory.empty()) {
        // File actions run in the order they were added: relative output paths are opened from the
        // caller's directory, while a relative program path is looked up after this change.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // The child starts with default signal handling and nothing blocked, whatever the
    // caller has set up for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        // Group 0 makes the child the leader of a new group whose id is its own pid.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    // The reason for a failure is the return value, not errno. The program is taken as a path,
    // with no search through PATH.
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return base::newError("start process " + argv[0] + ": " + std::strerror(rc));
    }
    return std::unique_ptr<Child>(std::make_unique<PosixChild>(pid));
}

std::string executableDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink adds no terminating null, so the length has to come from its result.
    std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    // "/opt/app/run" gives "/opt/app"; for "/run" the root slash is kept, since cutting it would
    // leave an empty path.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

long currentProcessId() {
    return static_cast<long>(getpid());
}

}  // namespace process
