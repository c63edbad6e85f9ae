// Reads a configuration file as start-up does, every setting it fills checked afterwards.

#include <cstdint>
#include <cstdlib>

#include "fuzz/memory_file.hpp"
#include "src/config/config.hpp"

namespace {

// A duration the configuration took in must print as text that reads back as itself.
void checkRoundTrip(base::Duration d) {
    auto again = base::parseDuration(d.String());
    if (!again.ok() || again.value() != d) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string& path = file.fill(data, size);
    config::PluginConfig conf;
    base::Error err = config::backfillFromJSON(path, conf);
    // Decoding is a function of the bytes alone.
    config::PluginConfig again;
    base::Error err2 = config::backfillFromJSON(path, again);
    if (err.message() != err2.message()) std::abort();
    if (err) return 0;
    if (conf.Detector.EventsDelay.count() <= 0) std::abort();
    if (conf.Detector.EventsDelay != again.Detector.EventsDelay ||
        conf.ShutdownTimeout != again.ShutdownTimeout ||
        conf.Pipes.DialTimeout != again.Pipes.DialTimeout ||
        conf.Detector.MalwareSource != again.Detector.MalwareSource ||
        conf.PluginPath.Shutdown != again.PluginPath.Shutdown) {
        std::abort();
    }
    checkRoundTrip(conf.Detector.EventsDelay);
    checkRoundTrip(conf.ShutdownTimeout);
    checkRoundTrip(conf.Pipes.DialTimeout);
    return 0;
}
