// Whole-process benchmarks of the plugin, each next to a baseline measured in the same run,
// and the summary table of every figure (Google Benchmark results included).
//
//   bench_plugin --plugin PATH --baseline PATH [--runs N] [--rounds N] [--idle-seconds S]
//                [--events N] [--requests N] [--only start,idle,server,events,follow] [--verbose]
//                [--benchmark-json FILE]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "bench/process/agent.hpp"
#include "bench/process/report.hpp"
#include "bench/process/scenarios.hpp"

namespace {

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --plugin PATH --baseline PATH [--runs N] [--rounds N]\n"
                 "       [--idle-seconds S] [--events N] [--requests N] [--only LIST]\n"
                 "       [--verbose] [--benchmark-json FILE]...\n",
                 program);
    std::exit(2);
}

}  // namespace

// Parses the options, runs the wanted scenarios against one agent, adds the rows of the benchmark
// files and prints a single table. The exit status is 2 for bad usage and 1 when a scenario or its
// set-up fails; missed targets are only reported and still give 0.
int main(int argc, char** argv) {
    // Line buffering makes progress lines appear at once even when the output goes to a pipe or
    // file, in step with messages on stderr.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    benchproc::Setup setup;
    std::set<std::string> only;
    std::vector<std::string> benchmarkFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--verbose") {
            setup.verbose = true;
        } else if (!hasValue) {
            usage(argv[0]);
        } else if (arg == "--plugin") {
            setup.plugin = argv[++i];
        } else if (arg == "--baseline") {
            setup.baseline = argv[++i];
        } else if (arg == "--runs") {
            setup.runs = std::atoi(argv[++i]);
        } else if (arg == "--rounds") {
            setup.rounds = std::atoi(argv[++i]);
        } else if (arg == "--idle-seconds") {
            setup.idleSeconds = std::atof(argv[++i]);
        } else if (arg == "--events") {
            setup.events = std::atoi(argv[++i]);
        } else if (arg == "--requests") {
            setup.requests = std::atoi(argv[++i]);
        } else if (arg == "--only") {
            const std::string list = argv[++i];
            // For "start,idle", the first pass inserts "start" and moves to 6; the second finds no
            // comma, inserts "idle" and moves to 11, past the size of 10, which ends the loop.
            for (size_t start = 0; start <= list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                only.insert(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--benchmark-json") {
            benchmarkFiles.push_back(argv[++i]);
        } else {
            usage(argv[0]);
        }
    }
    // Without --only, every scenario is wanted.
    const auto wanted = [&](const char* name) { return only.empty() || only.count(name) > 0; };
    benchproc::Report report;
    // Scenarios need both programs, since each figure is set against a baseline; with only
    // benchmark files given, the process part is skipped and the table is still printed.
    const bool processes = !setup.plugin.empty() && !setup.baseline.empty();
    if (!processes && benchmarkFiles.empty()) usage(argv[0]);
    // The programs start in directories of their own.
    if (processes) {
        setup.plugin = std::filesystem::absolute(setup.plugin).string();
        setup.baseline = std::filesystem::absolute(setup.baseline).string();
        // The baseline client is expected in the same directory as the baseline server: /b/server
        // gives /b/bench_baseline_client.
        setup.baselineClient =
            (std::filesystem::path(setup.baseline).parent_path() / "bench_baseline_client")
                .string();
    }

    // Once a scenario fails, ok stays false and the later ones are skipped, but the rows gathered
    // so far are still printed.
    bool ok = true;
    if (processes) {
        // This has to be a writable array, because mkdtemp replaces the X characters in place.
        char dirTemplate[] = "/tmp/mdp-bench-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) {
            std::perror("bench: mkdtemp");
            return 1;
        }
        setup.workDir = dirTemplate;
        {
            benchproc::Agent agent(setup.workDir);
            if (!agent.ok()) {
                std::fprintf(stderr, "bench: the agent cannot listen in %s\n", dirTemplate);
                return 1;
            }
            if (ok && wanted("start")) ok = benchproc::measureStartAndStop(setup, agent, report);
            if (ok && wanted("idle")) ok = benchproc::measureIdle(setup, agent, report);
            // Only the server and events scenarios repeat for each placement. The idle and follow
            // scenarios start the plugin without wrappers, because they read its threads and CPU
            // by pid, and under perf that pid would be perf's.
            std::vector<benchproc::Placement> placements = {benchproc::Placement::Scheduler};
            if (benchproc::pinningAvailable()) placements.push_back(benchproc::Placement::Pinned);
            for (benchproc::Placement p : placements) {
                if (ok && wanted("server")) ok = benchproc::measureServer(setup, agent, p, report);
                if (ok && wanted("events")) ok = benchproc::measureEvents(setup, agent, p, report);
            }
            if (ok && wanted("follow")) ok = benchproc::measureFollow(setup, agent, report);
        }
        // Passing an error code selects the overload that does not throw, so a failed clean-up
        // cannot spoil a finished run.
        std::error_code ignored;
        if (ok)
            std::filesystem::remove_all(setup.workDir, ignored);
        else
            std::fprintf(stderr, "bench: files of the failed run kept in %s\n", dirTemplate);
    }
    for (const std::string& file : benchmarkFiles) report.addBenchmarkFile(file);
    const int missed = report.print();
    if (!ok) return 1;
    std::printf("\n%d target(s) missed\n", missed);
    return 0;
}
