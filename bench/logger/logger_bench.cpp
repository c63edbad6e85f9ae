// Record costs of the logger. Targets: a filtered record under 5 ns, a text record to a
// discarding writer under 400 ns, a JSON record under 1 us. Baselines: the same work done
// the plain C way (a virtual call that tests a level; snprintf of the same line).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "common/runtime/logger/detail/logger_impl.hpp"
#include "common/runtime/logger/detail/std_stream.hpp"
#include "common/runtime/logger/logger.hpp"

namespace {

using namespace logger;

std::shared_ptr<Log> make(const std::string& name, LogLevel level, std::string format) {
    static std::atomic<int> next{0};
    Config c;
    c.Name = name + "-" + std::to_string(next++);
    c.ServiceName = "MALWARE-DETECTION-PLUGIN";
    c.LogLevel = level;
    c.Destination = DISCARD;
    c.LogFormat = std::move(format);
    auto [log, err] = Create(c);
    log->SetWriter(std::make_shared<detail::DiscardWriter>());
    return log;
}

const std::string kTransaction = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

void BM_FilteredRecord(benchmark::State& state) {
    auto log = make("filtered", WARN, "Text");
    for (auto _ : state) {
        log->Info(kTransaction, "Malware detector: there are no events, stand by mode");
    }
}
BENCHMARK(BM_FilteredRecord);

void BM_TextRecord(benchmark::State& state) {
    auto log = make("text", INFO, "Text");
    for (auto _ : state) {
        log->Info(kTransaction, "Malware detector: there are no events, stand by mode");
    }
}
BENCHMARK(BM_TextRecord);

void BM_TextRecordWithArguments(benchmark::State& state) {
    auto log = make("text-args", INFO, "Text");
    for (auto _ : state) {
        log->Error(kTransaction, "The pipe has been ended.", "send event %d: %s",
                   {42, "\\\\.\\pipe\\agent"});
    }
}
BENCHMARK(BM_TextRecordWithArguments);

void BM_JsonRecord(benchmark::State& state) {
    Config c;
    c.LogFormat = "JSON";
    auto log = make("json", INFO, "JSON");
    // Unsampled, to a discarding writer: every iteration encodes and writes a whole record.
    std::dynamic_pointer_cast<detail::loggerImpl>(log)->setBackend(detail::Backend::withWriter(
        std::make_shared<detail::DiscardWriter>(), GetBackendConfig(c)));
    for (auto _ : state) {
        log->Info(kTransaction, "Malware detector: there are no events, stand by mode");
    }
}
BENCHMARK(BM_JsonRecord);

void BM_TextRecordParallel(benchmark::State& state) {
    static std::shared_ptr<Log> log = make("text-parallel", INFO, "Text");
    for (auto _ : state) {
        log->Info(kTransaction, "Malware reporter: event delivered");
    }
}
BENCHMARK(BM_TextRecordParallel)->Threads(2);

// ---- baselines ----

// The least a filtered record costs: a call through the interface that tests a level.
class LevelGate {
  public:
    virtual ~LevelGate() = default;
    virtual void Info(std::string_view transaction, Format format, Args args = {}) = 0;
};

class AtomicLevelGate final : public LevelGate {
  public:
    // Out of line, as the logger's operations are: the call itself is part of the floor.
    [[gnu::noipa]] void Info(std::string_view, Format, Args) override {
        if (level_.load(std::memory_order_relaxed) < INFO.order) return;
        benchmark::ClobberMemory();
    }

  private:
    std::atomic<int> level_{WARN.order};
};

void BM_BaselineLevelCheck(benchmark::State& state) {
    std::shared_ptr<LevelGate> gate = std::make_shared<AtomicLevelGate>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gate);  // keeps the call virtual
        gate->Info(kTransaction, "Malware detector: there are no events, stand by mode");
    }
}
BENCHMARK(BM_BaselineLevelCheck);

// Local time with microseconds, as the text layout writes it.
int timeText(char* out, size_t size, const char* layout) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return std::snprintf(out, size, layout, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000);
}

void BM_BaselineTextLine(benchmark::State& state) {
    char line[512];
    for (auto _ : state) {
        int n = timeText(line, sizeof(line), "%04d/%02d/%02d %02d:%02d:%02d.%06ld");
        n +=
            std::snprintf(line + n, sizeof(line) - n, " %s %s %s %s:%d: %s%s\n", "vm",
                          "MALWARE-DETECTION-PLUGIN", kTransaction.c_str(), "detector/detector.cpp",
                          33, "INFO   ", "Malware detector: there are no events, stand by mode");
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_BaselineTextLine);

void BM_BaselineJsonLine(benchmark::State& state) {
    char date[64];
    char line[768];
    for (auto _ : state) {
        timeText(date, sizeof(date), "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ");
        const int n = std::snprintf(
            line, sizeof(line),
            "{\"Caller\":\"%s:%d\",\"Event\":{\"Date\":\"%s\",\"Type\":\"%s\","
            "\"Message\":\"%s\"},\"Host\":{\"HostName\":\"%s\"},\"Service\":{\"Name\":"
            "\"%s\",\"Version\":\"%s\",\"CommitId\":\"%s\"},\"Resource\":{"
            "\"CorrelationId\":\"%s\"}}\n",
            "detector/detector.cpp", 33, date, "INFO",
            "Malware detector: there are no events, stand by mode", "vm",
            "MALWARE-DETECTION-PLUGIN", "1.0.0", "abc1234", kTransaction.c_str());
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_BaselineJsonLine);

}  // namespace

BENCHMARK_MAIN();
