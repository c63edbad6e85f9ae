/*
 * Keeps named loggers in one process-wide registry and builds or replaces the settings and output
 * they write with. Create and Update look a name up under the registry mutex; configure then
 * derives the backend settings, opens the output and publishes a new settings snapshot. An update
 * changes the registered object itself, so everyone already holding that logger sees the change.
 * With works on a clone instead, which is not put in the registry.
 */
#include "common/runtime/logger/logger.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include "common/runtime/base/format.hpp"
#include "common/runtime/logger/detail/logger_impl.hpp"
#include "common/runtime/logger/detail/std_stream.hpp"
#include "common/runtime/logger/rotating_file.hpp"
#include "common/runtime/util/util.hpp"

namespace logger {

using detail::loggerImpl;
using detail::loggerSettings;

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<loggerImpl>> loggers;
};

// The caller holds registry.mutex, except while registry() is filling a registry that no other
// thread can see yet.
LogResult createLocked(Registry& registry, const Config& given) {
    Config config = given.Clone();
    if (config.LogFormat.empty()) config.LogFormat = std::string(kFormatText);
    const std::string& name = config.name();
    if (auto it = registry.loggers.find(name); it != registry.loggers.end()) {
        return {it->second, base::errorf("LoggerAlreadyInitialized for name :: %s and File :: %s",
                                         name, config.fileName())};
    }
    auto impl = std::make_shared<loggerImpl>();
    impl->setHost(util::Hostname(config.filler()));
    impl->configure(std::move(config));
    // The config has been moved into the logger by now, so the key is read back from the published
    // settings instead of through `name`.
    const std::string key = impl->settings()->config.Name;
    registry.loggers.emplace(key, impl);
    return {impl, {}};
}

// The package's loggers by name; "Discard-Logger" is there before anything else.
Registry& registry() {
    // Built once, on first use, and never deleted, so loggers stay usable while other static
    // objects are destroyed. The lambda passes the new registry to createLocked directly; calling
    // registry() from here would re-enter this initialization.
    static Registry* r = [] {
        auto* created = new Registry();
        Config discard;
        discard.Name = "Discard-Logger";
        discard.Destination = DISCARD;
        createLocked(*created, discard);
        return created;
    }();
    return *r;
}

}  // namespace

LogResult Create(const Config& config) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return createLocked(r, config);
}

LogResult Update(const Config& given) {
    Config config = given.Clone();
    // Called for its effect on config.Name, which the lookup below reads directly.
    config.name();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(config.Name);
    // Create would lock the same mutex a second time, hence createLocked.
    if (it == r.loggers.end()) return createLocked(r, config);
    it->second->configure(std::move(config));
    return {it->second, {}};
}

void FinishFileWork(base::Duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound.chrono();
    // Files are collected under the lock but waited for outside it, so Create and Update are not
    // held up meanwhile. The shared pointers keep a file alive even if an update replaces it
    // during the wait.
    std::vector<std::shared_ptr<RotatingFile>> files;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [name, impl] : r.loggers) {
            if (auto file = std::dynamic_pointer_cast<RotatingFile>(impl->GetWriter())) {
                files.push_back(std::move(file));
            }
        }
    }
    for (const auto& file : files) {
        // One deadline covers all files: with a bound of 5 s and a first file that takes 3 s, the
        // second gets at most 2 s. Once nothing is left, the remaining files are not waited for.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= decltype(left)::zero()) return;
        file->waitIdleFor(base::Duration(left));
    }
}

BackendConfig GetBackendConfig(Config& config) {
    BackendConfig b;
    b.Level = detail::backendLevelFor(config.LogLevel);
    b.Development = false;
    b.Sampling = SamplingConfig{100, 100};
    b.Encoding = "json";
    // With the JSON format the message, level and time keys stay empty, because jsonFormat passes
    // an empty message and puts date and level into the Event object.
    if (config.jsonFormat()) {
        b.Encoder.CallerKey = "Caller";
        b.Encoder.EncodeTime = TimeEncoding::RFC3339Nano;
        b.Encoder.EncodeCaller = CallerEncoding::Short;
    } else {
        b.Encoder.MessageKey = "msg";
        b.Encoder.LevelKey = "level";
        b.Encoder.TimeKey = "ts";
        b.Encoder.NameKey = "logger";
        b.Encoder.CallerKey = "caller";
        b.Encoder.StacktraceKey = "stacktrace";
        b.Encoder.LineEnding = "\n";
        b.Encoder.EncodeLevel = LevelEncoding::LowerCase;
        b.Encoder.EncodeTime = TimeEncoding::EpochSeconds;
        b.Encoder.EncodeDuration = DurationEncoding::Seconds;
        b.Encoder.EncodeCaller = CallerEncoding::Short;
    }
    // FILE and DISCARD leave OutputPaths empty; for FILE, configure hands the backend the logger's
    // own writer.
    const Destination d = config.destination();
    if (d == STDOUT) {
        b.OutputPaths = {"stdout"};
    } else if (d == STDERR) {
        b.OutputPaths = {"stderr"};
    } else if (d == MEMORY) {
        b.OutputPaths = {"memory://"};
    }
    b.ErrorOutputPaths = {"stderr"};
    return b;
}

// Equality covers all three fields of a level, so OFF and any level pieced together elsewhere fall
// through to Info.
BackendLevel detail::backendLevelFor(const LogLevel& level) {
    if (level == TRACE || level == DEBUG) return BackendLevel::Debug;
    if (level == INFO) return BackendLevel::Info;
    if (level == WARN) return BackendLevel::Warn;
    if (level == ERROR) return BackendLevel::Error;
    if (level == FATAL) return BackendLevel::DPanic;
    return BackendLevel::Info;
}

void setEventData(Log& log, std::string key, Value data) {
    if (auto* impl = dynamic_cast<loggerImpl*>(&log)) {
        impl->setEventData({std::move(data), std::move(key)});
    }
}

void setContext(Log& log, base::Context ctx) {
    if (auto* impl = dynamic_cast<loggerImpl*>(&log)) impl->setContext(std::move(ctx));
}

void loggerImpl::setHost(std::string hostName) {
    hostName_ = std::move(hostName);
    // Text records print hostName_ and JSON records carry host_, so the two are set together.
    host_.Name = hostName_;
}

void loggerImpl::configure(Config config) {
    auto s = std::make_shared<loggerSettings>();
    s->serviceName = config.serviceName();
    s->service.Name = config.ServiceName;
    s->service.Version = config.ServiceVersion;
    s->service.Owner = config.ServiceOwner;
    s->service.BuildNumber = config.BuildNumber;
    s->service.CommitSHA = config.CommitSHA;
    s->service.BuildVersion = config.BuildVersion;
    s->service.Environment = config.CurrentEnvironment;
    const BackendConfig backendConfig = GetBackendConfig(config);
    // Must run before withWriter below, which takes the writer this call has just stored.
    setOutput(config);
    if (config.destination() == FILE) {
        s->backend = detail::Backend::withWriter(writer_.load(), backendConfig);
    } else if (auto built = detail::Backend::build(backendConfig)) {
        s->backend = std::move(built.value());
    }
    s->json = config.jsonFormat();
    s->extraDepth = config.RelativeCallDepth > 0 ? config.RelativeCallDepth : 0;
    // Taken before the config is moved away on the next line.
    const int order = config.logLevel().order;
    s->config = std::move(config);
    // Settings and level are two separate stores, so a record logged at the same moment may still
    // be filtered by the previous level.
    settings_.store(std::move(s));
    levelOrder_.store(order, std::memory_order_relaxed);
}

void loggerImpl::setOutput(Config& config) {
    // Makes load, close and store one step, so that two replacements running at once cannot both
    // close the same old writer.
    std::lock_guard lock(mutex_);
    // The output being replaced has no one left to report its close to.
    if (auto old = writer_.load()) std::ignore = old->Close();
    const Destination d = config.destination();
    std::shared_ptr<base::WriteCloser> next;
    if (d == STDOUT) {
        next = std::make_shared<nopCloser>(detail::StdStream::output());
    } else if (d == STDERR) {
        next = std::make_shared<nopCloser>(detail::StdStream::error());
    } else if (d == FILE) {
        RotatingFileOptions options;
        options.FileName = config.fileName();
        // Widened before multiplying: 10 gives 10485760 bytes, and 2048 gives 2147483648, which no
        // longer fits a 32-bit int.
        options.MaxSizeBytes = static_cast<int64_t>(config.maxSize()) * kMegabyte;
        options.MaxBackups = config.maxBackups();
        options.MaxAgeDays = config.maxAge();
        options.LocalTime = false;
        options.Compress = true;
        // Loggers live in the registry until the process ends, so the writer never outlives
        // the logger it records through.
        options.OnKeptUncompressed = [this](const base::Error& err) {
            Error("", err.message(), "Rotated log file kept uncompressed", {});
        };
        next = std::make_shared<RotatingFile>(std::move(options));
    } else {
        next = std::make_shared<nopCloser>(std::make_shared<detail::DiscardWriter>());
    }
    writer_.store(std::move(next));
}

void loggerImpl::SetWriter(std::shared_ptr<base::Writer> writer) {
    // nopCloser calls through its pointer unchecked, so a null writer is swapped for one that
    // discards.
    if (!writer) writer = std::make_shared<detail::DiscardWriter>();
    std::lock_guard lock(mutex_);
    // The output being replaced has no one left to report its close to.
    if (auto old = writer_.load()) std::ignore = old->Close();
    writer_.store(std::make_shared<nopCloser>(std::move(writer)));
}

std::shared_ptr<base::WriteCloser> loggerImpl::GetWriter() {
    return writer_.load();
}

base::Error loggerImpl::Sync() {
    auto s = settings_.load();
    if (!s || !s->backend) return {};
    return s->backend->Sync();
}

LogLevel loggerImpl::LogLevel() {
    return settings_.load()->config.logLevel();
}

void loggerImpl::setBackend(std::shared_ptr<detail::Backend> backend) {
    // A published snapshot is not modified: it is copied, changed and stored anew, so a record in
    // progress keeps the backend it started with.
    auto s = std::make_shared<loggerSettings>(*settings_.load());
    s->backend = std::move(backend);
    settings_.store(std::move(s));
}

// The clone gets its own settings object and its own mutex, but shares the writer and the backend
// with the original, so both write to the same output.
std::shared_ptr<loggerImpl> loggerImpl::clone() const {
    auto copy = std::make_shared<loggerImpl>();
    auto s = std::make_shared<loggerSettings>(*settings_.load());
    s->config = s->config.Clone();
    copy->levelOrder_.store(levelOrder_.load(std::memory_order_relaxed));
    copy->settings_.store(std::move(s));
    copy->writer_.store(writer_.load());
    copy->hostName_ = hostName_;
    copy->host_ = host_;
    copy->data_ = data_;
    copy->ctx_ = ctx_;
    return copy;
}

std::shared_ptr<Log> loggerImpl::With(std::span<const std::shared_ptr<Option>> options) {
    std::shared_ptr<loggerImpl> copy = clone();
    // Options run in the given order, so of two that set the same thing the later one wins. Null
    // entries are skipped.
    for (const auto& option : options) {
        if (option) option->apply(*copy);
    }
    return copy;
}

}  // namespace logger
