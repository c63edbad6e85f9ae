#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.hpp"

namespace process {

class Child;

struct StartOptions {
    // Empty: the caller's working directory.
    std::string workingDirectory;
    // Empty: inherited from the caller; otherwise the file is created (truncated).
    std::string stdoutPath;
    std::string stderrPath;
    // A process group of its own (a console process group on Windows), so that a terminal's
    // Ctrl+C reaches only the caller, which decides how to stop the child.
    bool newProcessGroup = false;
};

// A child process. Dropping the handle neither waits for the child nor kills it.
class Child {
  public:
    // argv[0] is the program path; the rest are its arguments, passed as they are.
    // Fails with "start process <program>: <reason>".
    static base::Result<std::unique_ptr<Child>> start(const std::vector<std::string>& argv,
                                                      const StartOptions& options = {});
    virtual ~Child() = default;

    // Waits for the child to end; its exit status, or 128 + the signal that ended it.
    virtual int wait() = 0;
    // As wait, giving up after the time-out: false when the child is still running.
    virtual bool waitFor(std::chrono::nanoseconds timeout, int& status) = 0;
    // The console interrupt (Ctrl+C); false where the platform cannot deliver one.
    virtual bool interrupt() = 0;
    virtual void kill() = 0;
    virtual long pid() const = 0;
};

// The directory holding the running program.
std::string executableDirectory();
long currentProcessId();

}  // namespace process
