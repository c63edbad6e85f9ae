// Runs a helper program to its end and collects what it printed.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "tests/support/system.hpp"

namespace testsupport {

struct ChildRun {
    int status = -1;
    std::string output;
};

// A failed start is reported in the result too: status stays -1 and output holds "start: " and the
// error text.
inline ChildRun runChild(const std::string& program, std::vector<std::string> args) {
    static std::atomic<int> counter{0};
    // The counter separates calls within one test program, so runs on several threads get
    // different files.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("mdp-child-" + std::to_string(processId()) + "-" +
                                                  std::to_string(counter.fetch_add(1)) + ".out");
    args.insert(args.begin(), program);
    process::StartOptions options;
    options.stdoutPath = out.string();
    ChildRun run;
    auto started = process::Child::start(args, options);
    if (!started) {
        run.output = "start: " + started.error().message();
        return run;
    }
    // The file is read only after the child has ended, so the output is complete.
    run.status = started.value()->wait();
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    // Closed first, since Windows normally refuses to remove an open file.
    in.close();
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    return run;
}

}  // namespace testsupport
