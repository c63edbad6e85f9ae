#include "bench/process/scenarios.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include "bench/process/child.hpp"

namespace benchproc {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kGuard(60000);  // a hang guard only
constexpr std::string_view kStandBy = "there are no events, stand by mode";
constexpr std::string_view kProcessorRecord = "Processor: ";
const std::string kNotFoundRequest = "GET /unknown HTTP/1.1\r\nHost: plugin\r\n\r\n";
const std::string kShutdownRequest =
    "POST /malware/shutdown HTTP/1.1\r\nHost: plugin\r\nContent-Length: 0\r\n\r\n";

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A directory with config.json and an events file of `events` lines.
// `detector`: more members of the detector block.
std::string runDir(const Setup& setup, const std::string& name, int events,
                   const std::string& delay, const std::string& detector = "") {
    const std::string dir = setup.workDir + "/" + name;
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/config.json")
        << R"({"detector": {"malwareSource": "events.txt", "eventsDelay": ")" << delay << '"'
        << detector
        << R"(}, "logLevel": "INFO", "shutdownTimeout": "10s", "pipeDialTimeout": "1m"})";
    std::ofstream lines(dir + "/events.txt");
    static const char* const kKinds[] = {"Trojan:Win32/Wacatac.B!ml", "Ransom:Win32/LockBit.AA",
                                         "PUA:Win32/CoinMiner", "Backdoor:Win32/Qakbot.RPX!MTB"};
    for (int i = 0; i < events; ++i) {
        lines << kKinds[i % 4] << " detected in C:\\Users\\alice\\Downloads\\invoice-" << i
              << ".pdf.exe\n";
    }
    return dir;
}

struct Server {
    Child child;
    std::string path;
    std::string counters;  // the counters file when measured, else empty
};

// Started measured (see measuredCommand) unless `placement` is empty: then as it is, so that
// /proc shows its own threads.
Server startMeasured(std::vector<std::string> argv, const std::string& dir, const std::string& path,
                     const std::string& name, std::optional<Placement> placement) {
    if (!placement) return {Child::start(argv, dir), path, {}};
    const std::string counters = dir + "/" + name + ".counters";
    return {Child::start(measuredCommand(argv, counters, *placement), dir), path, counters};
}

Server startPlugin(const Setup& setup, const Agent& agent, const std::string& dir,
                   std::optional<Placement> placement = std::nullopt) {
    const std::string path = dir + "/server.sock";
    return startMeasured(
        {setup.plugin, "config.json", "", path, agent.clientPath(), agent.loggerPath()}, dir, path,
        "plugin", placement);
}

Server startBaseline(const Setup& setup, const std::string& dir,
                     std::optional<Placement> placement = std::nullopt) {
    const std::string path = dir + "/baseline.sock";
    return startMeasured({setup.baseline, path}, dir, path, "baseline", placement);
}

// The totals of an exited measured process: perf's counters of its own threads, else its
// rusage (start-up included, no system calls).
Costs costsOf(const Server& s) {
    Costs c = readCounters(s.counters);
    if (c.cpuMs < 0) c.cpuMs = s.child.cpuMs();
    if (c.switches < 0) c.switches = s.child.contextSwitches();
    return c;
}

// CPU, context switches and system calls per request of both sides; CPU at most 3 times
// the baseline's.
void addCosts(Report& report, const std::string& what, const std::string& where,
              const Costs& plugin, const Costs& baseline, double requests) {
    const auto per = [&](double total, double scale) {
        return total < 0 ? -1 : total * scale / requests;
    };
    report.add({what + ": CPU per request" + where, per(plugin.cpuMs, 1e3), "us",
                per(baseline.cpuMs, 1e3), true, false, 3});
    report.add({what + ": context switches per request" + where, per(plugin.switches, 1), "count",
                per(baseline.switches, 1)});
    report.add({what + ": system calls per request" + where, per(plugin.syscalls, 1), "count",
                per(baseline.syscalls, 1)});
}

// A connection as soon as the server is ready; -1 when the child ends first. The plugin is
// ready once it logs its processor line, which it writes after the server pipe is set up. It
// is not polled like the baseline: a client that connects between the pipe's creation and
// its own first-instance claim takes that instance, where nobody ever serves it.
int waitReady(Server& server, const Agent* agent) {
    if (agent != nullptr) {
        if (!agent->waitForLog(kProcessorRecord, kGuard)) {
            std::fprintf(stderr, "bench: the plugin never logged its processor line\n");
            return -1;
        }
        return connectUnix(server.path);
    }
    const Clock::time_point deadline = Clock::now() + kGuard;
    while (Clock::now() < deadline) {
        const int fd = connectUnix(server.path);
        if (fd >= 0) return fd;
        if (server.child.waitExit(milliseconds(0))) break;
        sleepFor(std::chrono::microseconds(50));
    }
    std::fprintf(stderr, "bench: %s never listened\n", server.path.c_str());
    return -1;
}

// Sends the shutdown request; true once the process has exited with status 0 after answering
// 200. `requestedAt` is when the request was sent.
bool stop(Server& server, Clock::time_point& requestedAt) {
    const int fd = connectUnix(server.path);
    requestedAt = Clock::now();
    if (fd < 0 || !writeAll(fd, kShutdownRequest) || !server.child.waitExit(kGuard)) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "bench: %s did not stop\n", server.path.c_str());
        return false;
    }
    const std::string answer = readToEnd(fd);
    ::close(fd);
    if (!startsWith(answer, "HTTP/1.1 200") || server.child.status() != 0) {
        std::fprintf(stderr, "bench: stop of %s: status %d, answer %.40s\n", server.path.c_str(),
                     server.child.status(), answer.c_str());
        return false;
    }
    return true;
}

struct StartStop {
    double readyMs = 0, answerMs = 0, shutdownMs = 0;
    long rssKiB = 0;
};

bool startAndStop(Server server, const Agent* agent, StartStop& out) {
    const int fd = waitReady(server, agent);
    if (fd < 0) return false;
    const Clock::time_point ready = Clock::now();
    const bool sent = writeAll(fd, kNotFoundRequest);
    const std::string answer = sent ? readToEnd(fd) : "";
    const Clock::time_point answered = Clock::now();
    ::close(fd);
    if (!startsWith(answer, "HTTP/1.1 404")) {
        std::fprintf(stderr, "bench: first answer of %s: %.40s\n", server.path.c_str(),
                     answer.c_str());
        return false;
    }
    // The plugin is stopped as it will be in the field: long after start-up, with its
    // detector standing by.
    if (agent != nullptr && !agent->waitForLog(kStandBy, kGuard)) {
        std::fprintf(stderr, "bench: the detector never stood by\n");
        return false;
    }
    Clock::time_point requested;
    if (!stop(server, requested)) return false;
    out.readyMs = msBetween(server.child.startedAt(), ready);
    out.answerMs = msBetween(server.child.startedAt(), answered);
    out.shutdownMs = msBetween(requested, server.child.exitedAt());
    out.rssKiB = server.child.peakRssKiB();
    return true;
}

// Sends `requests` requests, one connection each; the seconds they took, or -1 when an
// answer is not the 404 expected.
double notFoundSlice(const std::string& path, int requests) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        if (!startsWith(exchange(path, kNotFoundRequest, true), "HTTP/1.1 404")) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Snapshot {
    double cpuMs = 0;
    std::map<long, ThreadCounters> threads;
};

Snapshot snapshot(const Child& child) {
    Snapshot s;
    s.cpuMs = child.cpuNowMs();
    for (ThreadCounters& t : child.threads()) s.threads[t.tid] = t;
    return s;
}

// Wake-ups between two snapshots, summed over the threads; each thread that woke is printed.
long long wakeups(const Snapshot& a, const Snapshot& b, const char* who) {
    long long total = 0;
    for (const auto& [tid, after] : b.threads) {
        auto before = a.threads.find(tid);
        const long long woke =
            after.slices - (before == a.threads.end() ? 0 : before->second.slices);
        const double cpu =
            (after.runtimeNs - (before == a.threads.end() ? 0 : before->second.runtimeNs)) / 1e6;
        if (woke > 0) {
            std::printf("  %s thread %ld (%s): %lld wake-ups, %.3f ms CPU%s\n", who, tid,
                        after.name.c_str(), woke, cpu, before == a.threads.end() ? " (new)" : "");
        }
        total += woke;
    }
    return total;
}

}  // namespace

bool measureStartAndStop(const Setup& setup, Agent& agent, Report& report) {
    std::vector<double> readyAt[2], answer[2], shutdown[2], rss[2];
    for (int i = 0; i < setup.runs; ++i) {
        const std::string dir = runDir(setup, "start-" + std::to_string(i), 0, "10ms");
        StartStop p, b;
        agent.clearLog();
        if (!startAndStop(startPlugin(setup, agent, dir), &agent, p)) return false;
        if (!startAndStop(startBaseline(setup, dir), nullptr, b)) return false;
        if (setup.verbose) {
            std::printf(
                "  start %2d: plugin ready %.2f answer %.2f stop %.2f ms rss %ld KiB; "
                "baseline %.2f %.2f %.2f ms %ld KiB\n",
                i, p.readyMs, p.answerMs, p.shutdownMs, p.rssKiB, b.readyMs, b.answerMs,
                b.shutdownMs, b.rssKiB);
        }
        for (int k = 0; k < 2; ++k) {
            const StartStop& s = k == 0 ? p : b;
            readyAt[k].push_back(s.readyMs);
            answer[k].push_back(s.answerMs);
            shutdown[k].push_back(s.shutdownMs);
            rss[k].push_back(s.rssKiB / 1024.0);
        }
    }
    report.add({"start-up: ready to connect", median(readyAt[0]), "ms", median(readyAt[1])});
    report.add(
        {"start-up: first answer", median(answer[0]), "ms", median(answer[1]), false, false, 15});
    report.add(
        {"peak RSS, start-up and stop", median(rss[0]), "MiB", median(rss[1]), false, false, 6});
    report.add({"shutdown: request to exit", median(shutdown[0]), "ms", median(shutdown[1]), false,
                false, 20});
    return true;
}

bool measureIdle(const Setup& setup, Agent& agent, Report& report) {
    const std::string dir = runDir(setup, "idle", 0, "10ms");
    agent.clearLog();
    Server plugin = startPlugin(setup, agent, dir);
    Server baseline = startBaseline(setup, dir);
    // No client comes before the idle period: the accept stays pending from start-up on, and
    // no request leaves a read deadline behind whose expiry would wake the timer thread.
    if (!agent.waitForLog(kProcessorRecord, kGuard)) return false;
    {
        const int fd = waitReady(baseline, nullptr);
        if (fd < 0) return false;
        const bool answered =
            writeAll(fd, kNotFoundRequest) && startsWith(readToEnd(fd), "HTTP/1.1 404");
        ::close(fd);
        if (!answered) return false;
    }
    if (!agent.waitForLog(kStandBy, kGuard)) return false;
    // Whatever start-up left behind settles first: the write deadline of the last record on
    // the logger pipe expires once, a second after it was written, and wakes the timer thread.
    // The idle period measured is what follows, for as long as nothing happens.
    sleepFor(milliseconds(1500));

    const Snapshot p0 = snapshot(plugin.child), b0 = snapshot(baseline.child);
    sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(setup.idleSeconds)));
    const Snapshot p1 = snapshot(plugin.child), b1 = snapshot(baseline.child);
    const double per10s = 10 / setup.idleSeconds;
    std::printf("idle over %.1f s: plugin %zu threads, baseline %zu\n", setup.idleSeconds,
                p1.threads.size(), b1.threads.size());
    const long long pWoke = wakeups(p0, p1, "plugin");
    const long long bWoke = wakeups(b0, b1, "baseline");
    report.add({"idle: CPU per 10 s", (p1.cpuMs - p0.cpuMs) * per10s, "ms",
                (b1.cpuMs - b0.cpuMs) * per10s, false, false, 2});
    report.add({"idle: thread wake-ups per 10 s", pWoke * per10s, "count", bWoke * per10s, false,
                false, 1});

    Clock::time_point ignored;
    return stop(plugin, ignored) && stop(baseline, ignored);
}

bool measureServer(const Setup& setup, Agent& agent, Placement placement, Report& report) {
    const std::string dir =
        runDir(setup, placement == Placement::Pinned ? "server-pinned" : "server", 0, "10ms");
    agent.clearLog();
    if (placement == Placement::Pinned) pinSelf(1);
    Server plugin = startPlugin(setup, agent, dir, placement);
    Server baseline = startBaseline(setup, dir, placement);
    if (!agent.waitForLog(kProcessorRecord, kGuard)) return false;
    {
        const int fd = waitReady(baseline, nullptr);
        if (fd < 0) return false;
        const bool answered =
            writeAll(fd, kNotFoundRequest) && startsWith(readToEnd(fd), "HTTP/1.1 404");
        ::close(fd);
        if (!answered) return false;
    }
    // Plugin and baseline take turns in small slices, so that both meet the same load from
    // the rest of the machine; each rate is its requests over its summed time.
    const int slices = std::max(10, setup.rounds);
    const int perSlice = std::max(1, setup.requests / slices);
    constexpr int kWarmUp = 20;
    if (notFoundSlice(plugin.path, kWarmUp) < 0 || notFoundSlice(baseline.path, kWarmUp) < 0) {
        return false;
    }
    double seconds[2] = {0, 0};
    for (int i = 0; i < slices; ++i) {
        const double p = notFoundSlice(plugin.path, perSlice);
        const double b = notFoundSlice(baseline.path, perSlice);
        if (p < 0 || b < 0) {
            std::fprintf(stderr, "bench: a server stopped answering; the plugin's log:\n%s\n",
                         agent.logText().c_str());
            return false;
        }
        seconds[0] += p;
        seconds[1] += b;
    }
    Clock::time_point ignored;
    const bool stopped = stop(plugin, ignored) && stop(baseline, ignored);
    if (placement == Placement::Pinned) pinSelf(-1);
    if (!stopped) return false;
    const double total = static_cast<double>(slices) * perSlice;
    // Start-up, the warm-up and the stop are counted too: a few requests' worth.
    const double counted = total + kWarmUp + 1;
    const std::string where = std::string(" [") + placementName(placement) + "]";
    if (setup.verbose) {
        std::printf("  404%s: plugin %.0f/s, baseline %.0f/s over %d slices of %d\n", where.c_str(),
                    total / seconds[0], total / seconds[1], slices, perSlice);
    }
    report.add({"server pipe: 404 answers" + where, total / seconds[0], "1/s", total / seconds[1],
                true, true, placement == Placement::Pinned ? 0.8 : 0.6});
    addCosts(report, "404", where, costsOf(plugin), costsOf(baseline), counted);
    return true;
}

bool measureEvents(const Setup& setup, Agent& agent, Placement placement, Report& report) {
    std::vector<double> rss;
    double seconds[2] = {0, 0};
    Costs sum[2] = {{0, 0, 0}, {0, 0, 0}};
    const auto accumulate = [](Costs& total, const Costs& c) {
        total.cpuMs = c.cpuMs < 0 || total.cpuMs < 0 ? -1 : total.cpuMs + c.cpuMs;
        total.switches = c.switches < 0 || total.switches < 0 ? -1 : total.switches + c.switches;
        total.syscalls = c.syscalls < 0 || total.syscalls < 0 ? -1 : total.syscalls + c.syscalls;
    };
    const std::string where = std::string(" [") + placementName(placement) + "]";
    const std::string tag = placement == Placement::Pinned ? "events-pinned-" : "events-";
    if (placement == Placement::Pinned) pinSelf(1);
    bool ok = true;
    // Plugin and baseline client take turns, round by round, so that a change of load on the
    // machine meets both alike. The baseline sends the plugin's own request.
    for (int r = 0; ok && r < setup.rounds; ++r) {
        const std::string dir = runDir(setup, tag + std::to_string(r), setup.events, "1us");
        agent.clearLog();
        agent.resetEvents();
        Server plugin = startPlugin(setup, agent, dir, placement);
        if (!agent.waitForEvents(setup.events, milliseconds(300000))) {
            std::fprintf(stderr, "bench: %zu of %d events arrived\n", agent.events().count,
                         setup.events);
            ok = false;
            break;
        }
        const EventStats delivered = agent.events();
        Clock::time_point ignored;
        if (!stop(plugin, ignored)) {
            ok = false;
            break;
        }
        seconds[0] += delivered.count / delivered.perSecond();
        accumulate(sum[0], costsOf(plugin));
        rss.push_back(plugin.child.peakRssKiB() / 1024.0);

        const std::string requestFile = dir + "/request.bin";
        std::ofstream(requestFile, std::ios::binary) << delivered.firstRequest;
        agent.resetEvents();
        Server client = startMeasured(
            {setup.baselineClient, agent.clientPath(), requestFile, std::to_string(setup.events)},
            dir, "", "client", placement);
        if (!client.child.waitExit(milliseconds(300000)) || client.child.status() != 0 ||
            agent.events().count != static_cast<size_t>(setup.events)) {
            std::fprintf(stderr, "bench: the baseline client failed (status %d)\n",
                         client.child.status());
            ok = false;
            break;
        }
        seconds[1] += setup.events / agent.events().perSecond();
        accumulate(sum[1], costsOf(client));
        if (setup.verbose) {
            std::printf("  events round %d%s: plugin %.0f/s, baseline client %.0f/s\n", r,
                        where.c_str(), delivered.perSecond(), agent.events().perSecond());
        }
    }
    if (placement == Placement::Pinned) pinSelf(-1);
    if (!ok) return false;
    const double total = static_cast<double>(setup.rounds) * setup.events;
    report.add({"events delivered" + where, total / seconds[0], "1/s", total / seconds[1], true,
                true, placement == Placement::Pinned ? 0.8 : 0.6});
    addCosts(report, "event", where, sum[0], sum[1], total);
    // Informational: the events file is held in memory whole, by design. Under perf the
    // figure would be perf's own.
    if (placement == Placement::Scheduler && !countersAvailable()) {
        report.add(
            {"peak RSS, run of " + std::to_string(setup.events) + " events", median(rss), "MiB"});
    }
    return true;
}

bool measureFollow(const Setup& setup, Agent& agent, Report& report) {
    const std::string follow = R"(, "follow": true, "stateFile": "events.state")";
    {
        // Following a file that nobody writes: the detector waits on the change notification.
        const std::string dir = runDir(setup, "follow-idle", 0, "10ms", follow);
        agent.clearLog();
        Server plugin = startPlugin(setup, agent, dir);
        if (!agent.waitForLog(kProcessorRecord, kGuard)) return false;
        sleepFor(milliseconds(1500));  // as for the one-shot idle figure
        const Snapshot p0 = snapshot(plugin.child);
        sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(setup.idleSeconds)));
        const Snapshot p1 = snapshot(plugin.child);
        const double per10s = 10 / setup.idleSeconds;
        report.add({"follow idle: CPU per 10 s", (p1.cpuMs - p0.cpuMs) * per10s, "ms"});
        report.add(
            {"follow idle: thread wake-ups per 10 s", wakeups(p0, p1, "plugin") * per10s, "count"});
        // Another program's log in the same folder: its writes are none of the follower's
        // business and must not wake it.
        constexpr int kNeighbourWrites = 5000;
        for (int i = 0; i < kNeighbourWrites; ++i) {
            std::ofstream(dir + "/neighbour.log", std::ios::app) << "neighbour line " << i << "\n";
        }
        sleepFor(milliseconds(200));  // lets a woken thread be counted
        const Snapshot p2 = snapshot(plugin.child);
        report.add({"follow idle: wake-ups per write to a neighbouring file",
                    static_cast<double>(wakeups(p1, p2, "plugin")) / kNeighbourWrites, "count"});
        Clock::time_point ignored;
        if (!stop(plugin, ignored)) return false;
    }
    std::vector<double> cpuPerEvent, rss;
    double seconds = 0;
    for (int r = 0; r < setup.rounds; ++r) {
        // The whole file is there at the start: the rate of reading, sending and keeping the
        // position after each line, against the one-shot figure above.
        const std::string dir =
            runDir(setup, "follow-events-" + std::to_string(r), setup.events, "1us", follow);
        agent.clearLog();
        agent.resetEvents();
        Server plugin = startPlugin(setup, agent, dir);
        if (!agent.waitForEvents(setup.events, milliseconds(300000))) {
            std::fprintf(stderr, "bench: %zu of %d events arrived in follow mode\n",
                         agent.events().count, setup.events);
            return false;
        }
        const EventStats delivered = agent.events();
        Clock::time_point ignored;
        if (!stop(plugin, ignored)) return false;
        seconds += delivered.count / delivered.perSecond();
        cpuPerEvent.push_back(plugin.child.cpuMs() * 1e3 / setup.events);
        rss.push_back(plugin.child.peakRssKiB() / 1024.0);
    }
    const double total = static_cast<double>(setup.rounds) * setup.events;
    report.add({"follow: events delivered (state file kept)", total / seconds, "1/s"});
    report.add({"follow: plugin CPU per event", median(cpuPerEvent), "us"});
    // Flat: the file is the queue, however long it is.
    report.add({"follow: peak RSS, run of " + std::to_string(setup.events) + " events", median(rss),
                "MiB"});
    return true;
}

}  // namespace benchproc
