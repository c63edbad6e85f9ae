// What one request or event costs a whole process (CPU, context switches, system calls), and
// where its threads run: placed by the scheduler, or held on one CPU with the peer on another.
#pragma once

#include <string>
#include <vector>

namespace benchproc {

enum class Placement { Scheduler, Pinned };

// "placed by the scheduler" or "pinned".
const char* placementName(Placement p);
// Pinned placement needs two CPUs and taskset.
bool pinningAvailable();

// Holds every thread of this process (the agent and the clients) on `cpu`; -1 lets them run
// anywhere again.
void pinSelf(int cpu);

// Totals of one measured process; negative where not measured.
struct Costs {
    double cpuMs = -1;
    double switches = -1;
    double syscalls = -1;
};

// The command that runs `argv` measured: under perf stat (its counters written to
// `countersFile`) when perf can count system calls here, and on CPU 0 when pinned. The process
// that runs it keeps the pid, its exit status and its standard streams.
std::vector<std::string> measuredCommand(const std::vector<std::string>& argv,
                                         const std::string& countersFile, Placement placement);
// The counters of a finished measured command; all negative without perf.
Costs readCounters(const std::string& countersFile);
// True when perf counts system calls here; the answer is found once.
bool countersAvailable();

}  // namespace benchproc
