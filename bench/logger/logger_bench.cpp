// Record costs of the logger. Targets: a filtered record under 5 ns, a text record to a
// discarding writer under 400 ns, a JSON record under 1 us.
#include <benchmark/benchmark.h>

#include <atomic>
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
    std::dynamic_pointer_cast<loggerImpl>(log)->setBackend(detail::Backend::withWriter(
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

}  // namespace

BENCHMARK_MAIN();
