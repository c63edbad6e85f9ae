/*
 * Builds the command line that measures a program and reads the results back. The two availability
 * probes decide which wrappers measuredCommand puts in front of the program, and readCounters
 * later parses the file perf wrote, leaving negative whatever it could not find. Pinning has two
 * halves: taskset puts the measured program on CPU 0, while pinSelf moves the benchmark's own
 * threads elsewhere.
 */
#include "bench/process/costs.hpp"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace benchproc {
namespace {

// Shared by the probe and the real command, so a successful probe covers the very events measured;
// readCounters matches these names exactly.
constexpr const char* kEvents = "task-clock,context-switches,raw_syscalls:sys_enter";

bool runsQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

const char* placementName(Placement p) {
    return p == Placement::Pinned ? "pinned" : "placed by the scheduler";
}

bool pinningAvailable() {
    // With a single CPU, taskset is not even tried, as the peer needs a CPU of its own.
    static const bool available =
        sysconf(_SC_NPROCESSORS_ONLN) >= 2 && runsQuietly("taskset -c 0 true");
    return available;
}

bool countersAvailable() {
    static const bool available =
        runsQuietly(std::string("perf stat -x, -o /dev/null -e ") + kEvents + " -- true");
    return available;
}

// A child started later inherits this mask, which is why a pinned command begins with its own
// taskset.
void pinSelf(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) {
        CPU_SET(cpu, &set);
    } else {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < n && i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    // Every thread: the agent's threads were started before the placement was chosen.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // The call affects one thread, named by its id, hence the walk over the task directory.
        sched_setaffinity(std::atoi(entry->d_name), sizeof(set), &set);
    }
    closedir(dir);
}

std::vector<std::string> measuredCommand(const std::vector<std::string>& argv,
                                         const std::string& countersFile, Placement placement) {
    std::vector<std::string> command;
    // The full order is taskset, perf, program, so perf and the program both inherit CPU 0.
    if (placement == Placement::Pinned) command = {"taskset", "-c", "0"};
    if (countersAvailable()) {
        // perf stat counts the process and every thread it starts, not itself, and exits
        // with the measured process's status.
        for (const char* a : {"perf", "stat", "-x,", "-o"}) command.emplace_back(a);
        command.push_back(countersFile);
        command.emplace_back("-e");
        command.emplace_back(kEvents);
        command.emplace_back("--");
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

Costs readCounters(const std::string& countersFile) {
    Costs c;
    std::ifstream in(countersFile);
    std::string line;
    while (std::getline(in, line)) {
        // value,unit,event,...
        std::istringstream fields(line);
        std::string value, unit, event;
        // For example, "12,,context-switches,..." splits into value 12, an empty unit and the
        // event; lines with fewer than three fields are skipped.
        if (!std::getline(fields, value, ',') || !std::getline(fields, unit, ',') ||
            !std::getline(fields, event, ',')) {
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // Text in place of a number, such as "<not counted>", leaves the total at -1, not at a
        // misleading 0.
        if (end == value.c_str()) continue;
        // Without the msec unit the value is taken as nanoseconds: 2500000 becomes 2.5 ms.
        if (event == "task-clock") c.cpuMs = unit == "msec" ? v : v / 1e6;
        if (event == "context-switches") c.switches = v;
        if (event == "raw_syscalls:sys_enter") c.syscalls = v;
    }
    return c;
}

}  // namespace benchproc
