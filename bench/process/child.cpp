/*
 * Spawns a program with its output sent to files, follows it through a pidfd, and collects its
 * exit status and resource usage once. A child goes from start to waitExit, which reaps it with
 * wait4 and sets exited_; status, peak memory and total CPU hold real figures only after that.
 * Live readings take another path: cpuNowMs and threads ask the kernel by pid, so they belong
 * before the reaping, after which the pid may be reused.
 */
#include "bench/process/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace benchproc {
namespace {

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads the number after the first occurrence of name, skipping white space; 0 when the name is
// absent.
long long fieldAfter(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + name.size());
}

}  // namespace

Child Child::start(const std::vector<std::string>& argv, const std::string& dir) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order added, so the opens below and the lookup of a relative program path
    // come after this directory change: dir has to be absolute.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child child;
    // Taken before the spawn, so that creating the process counts as start-up time.
    child.startedAt_ = Clock::now();
    const int rc = posix_spawnp(&child.pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", args[0]);
        std::exit(1);
    }
    child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child.pid_, 0));
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      exited_(other.exited_),
      status_(other.status_),
      usage_(other.usage_),
      startedAt_(other.startedAt_),
      exitedAt_(other.exitedAt_) {
    // With pid and pidfd at -1, the destructor of the moved-from object neither kills the child
    // nor closes the descriptor now owned here.
    other.pid_ = -1;
    other.pidfd_ = -1;
}

Child::~Child() {
    if (running()) {
        kill();
        waitExit(std::chrono::seconds(10));
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool Child::waitExit(std::chrono::milliseconds timeout) {
    if (exited_) return true;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        int rc;
        do {
            rc = poll(&p, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) return false;
    }
    // The clock is read as soon as the pidfd reports the exit, so reaping does not lengthen the
    // measured shutdown.
    exitedAt_ = Clock::now();
    int status = 0;
    if (wait4(pid_, &status, 0, &usage_) != pid_) return false;
    exited_ = true;
    // Death by a signal is mapped as shells do it: SIGKILL, 9, gives 137, which cannot pass for a
    // clean 0.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void Child::kill() {
    if (running()) ::kill(pid_, SIGKILL);
}

double Child::cpuMs() const {
    const auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(usage_.ru_utime) + ms(usage_.ru_stime);
}

double Child::cpuNowMs() const {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::vector<ThreadCounters> Child::threads() const {
    std::vector<ThreadCounters> all;
    const std::string base = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return all;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = base + "/" + entry->d_name;
        ThreadCounters t;
        t.tid = std::atol(entry->d_name);
        t.name = readSmallFile(task + "/comm");
        if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        // A thread can end between the directory listing and these reads; its files then read as
        // empty and its counters stay 0.
        std::istringstream sched(readSmallFile(task + "/schedstat"));
        long long waited = 0;
        sched >> t.runtimeNs >> waited >> t.slices;
        const std::string status = readSmallFile(task + "/status");
        // The leading newline matters: without it, the first search could match inside
        // "nonvoluntary_ctxt_switches:".
        t.switches = fieldAfter(status, "\nvoluntary_ctxt_switches:") +
                     fieldAfter(status, "\nnonvoluntary_ctxt_switches:");
        all.push_back(t);
    }
    closedir(dir);
    return all;
}

}  // namespace benchproc
