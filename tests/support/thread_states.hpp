// What the kernel says of this process's threads (Linux only): whether one sleeps, and whether
// a set of them has come to rest, for tests that must know a thread waits before they act.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// Whether a thread of this process is asleep in the kernel ('S' in its stat line).
inline bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// How often a thread of this process has gone to sleep.
inline long long voluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view key = "voluntary_ctxt_switches:";
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    }
    return -1;
}

// How often every thread of this process but the given ones has gone to sleep.
inline long long voluntarySwitchesOfAllBut(const std::vector<pid_t>& except) {
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (std::find(except.begin(), except.end(), tid) != except.end()) continue;
        // A thread that ended between the listing and the look counts nothing.
        if (const long long n = voluntarySwitches(tid); n > 0) total += n;
    }
    return total;
}

// Every thread of this process but the calling one.
inline std::vector<pid_t> otherThreads() {
    std::vector<pid_t> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid != gettid()) out.push_back(tid);
    }
    return out;
}

// Whether the given threads all sleep at one moment: two looks that find each asleep with no
// sleep of its own in between (a thread that woke and slept again has one more switch). Nothing
// wakes them then but another thread.
inline bool allAsleepNow(const std::vector<pid_t>& threads) {
    const auto look = [&](std::vector<long long>& switches) {
        for (std::size_t i = 0; i < threads.size(); ++i) {
            if (!asleep(threads[i])) return false;
            switches[i] = voluntarySwitches(threads[i]);
        }
        return true;
    };
    std::vector<long long> first(threads.size()), second(threads.size());
    return look(first) && look(second) && first == second;
}

// Waits until the given threads all sleep at one moment; false on the hang guard (30 s).
inline bool waitUntilAllAsleep(const std::vector<pid_t>& threads) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allAsleepNow(threads)) {
        if (std::chrono::steady_clock::now() >= guard) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace testsupport
