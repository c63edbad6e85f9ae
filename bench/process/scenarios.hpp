// The whole-process measurements: each starts the plugin and the baseline server the same
// way, measures both in the same run, and adds its rows to the report.
#pragma once

#include <string>

#include "bench/process/agent.hpp"
#include "bench/process/costs.hpp"
#include "bench/process/report.hpp"

namespace benchproc {

struct Setup {
    std::string plugin;          // the plugin program
    std::string baseline;        // the baseline server program
    std::string baselineClient;  // the baseline client program, beside the server
    std::string workDir;         // a fresh directory for every file and socket of the run
    int runs = 11;               // start-up and shutdown repetitions
    int rounds = 3;              // repetitions of each rate measurement
    double idleSeconds = 10;
    int events = 20000;
    int requests = 5000;
    bool verbose = false;
};

// Start-up to the first answer, peak RSS and shutdown, over `runs` starts of each program.
bool measureStartAndStop(const Setup& setup, Agent& agent, Report& report);
// CPU and wake-ups over the idle period.
bool measureIdle(const Setup& setup, Agent& agent, Report& report);
// 404 answers per second on the server pipe, and what each costs the server process.
bool measureServer(const Setup& setup, Agent& agent, Placement placement, Report& report);
// Events per second delivered to the agent against a minimal client of the same agent, and
// what each costs the sending process.
bool measureEvents(const Setup& setup, Agent& agent, Placement placement, Report& report);
// Follow mode: idle cost while the events file does not change, then events per second, CPU
// per event and peak RSS with the position kept in a state file.
bool measureFollow(const Setup& setup, Agent& agent, Report& report);

}  // namespace benchproc
