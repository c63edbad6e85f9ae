/*
 * Encodes log records as JSON objects and writes them to a list of outputs. A Backend comes from
 * build() or withWriter(); write() then drops records by level and by sampling, encodes the
 * remaining ones once and hands the same bytes to each output. Failed writes are noted on the
 * error output and not returned to the caller. The sampler's counters are atomic, so threads can
 * share them without a lock.
 */
#include "common/runtime/logger/detail/json_backend.hpp"

#include <chrono>
#include <tuple>

#include "common/runtime/base/format.hpp"
#include "common/runtime/json/writer.hpp"
#include "common/runtime/logger/detail/std_stream.hpp"

namespace logger::detail {

namespace {

constexpr int64_t kSampleTickNanos = 1'000'000'000;

std::string_view levelText(BackendLevel level) {
    switch (level) {
        case BackendLevel::Debug:
            return "debug";
        case BackendLevel::Info:
            return "info";
        case BackendLevel::Warn:
            return "warn";
        case BackendLevel::Error:
            return "error";
        case BackendLevel::DPanic:
            return "dpanic";
    }
    return "info";
}

// The 32-bit FNV-1a hash: xor the byte in, then multiply, wrapping at 32 bits. The cast matters
// where char is signed, as a byte from 0x80 up would otherwise flip the upper bits too.
uint32_t fnv32a(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Writes the members of one JSON object into a shared buffer.
class JsonObjectEncoder : public ObjectEncoder {
  public:
    JsonObjectEncoder(json::Writer& writer, const EncoderConfig& config)
        : w_(writer), config_(config) {}

    void AddString(std::string_view key, std::string_view value) override { w_.member(key, value); }
    void AddInt64(std::string_view key, int64_t value) override { w_.key(key).integer(value); }
    void AddTime(std::string_view key, const base::Timestamp& value) override {
        w_.key(key);
        appendTime(value);
    }
    // The nested encoder writes through the same Writer, so its members land inside the bracket
    // just opened. The bracket is closed even when the marshaler fails, which keeps the record
    // balanced around the members already written.
    base::Error AddObject(std::string_view key, const ObjectMarshaler& value) override {
        w_.key(key).beginObject();
        JsonObjectEncoder nested(w_, config_);
        base::Error err = value.EncodeObject(nested);
        w_.endObject();
        return err;
    }
    base::Error AddReflected(std::string_view key, const Value& value) override {
        auto json = value.json(false);
        // Returns before the key is written, so a failed value leaves no key without a value.
        if (!json) return json.error();
        w_.rawMember(key, json.value());
        return {};
    }

    void appendTime(const base::Timestamp& t) {
        switch (config_.EncodeTime) {
            case TimeEncoding::RFC3339Nano:
                w_.time(t);
                break;
            case TimeEncoding::EpochSeconds:
                // 1700000000 s and 500000000 ns give 1700000000.5. A double cannot hold all nine
                // fraction digits at this size, so the last ones are rounded.
                w_.number(static_cast<double>(t.unixSeconds) + t.nanos / 1e9);
                break;
            case TimeEncoding::None:
                // Whole nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
                w_.integer(t.unixSeconds * 1'000'000'000 + t.nanos);
                break;
        }
    }

  private:
    json::Writer& w_;
    const EncoderConfig& config_;
};

}  // namespace

std::string_view shortPath(std::string_view file) {
    int count = 0;
    for (size_t i = file.size(); i-- > 1;) {
        if (file[i] == '/' && ++count == 2) return file.substr(i + 1);
    }
    return file;
}

// Counts records per level and message hash in windows of one second. Messages whose hashes share
// a bucket share its count as well.
bool Sampler::admit(BackendLevel level, std::string_view message, int64_t nowNanos) {
    // Level -1 gets index 0. A lower one wraps to a huge index and, like one that is too high, is
    // admitted without sampling.
    const size_t li = static_cast<size_t>(static_cast<int>(level) + 1);
    if (li >= kLevels) return true;
    Counter& c = counters_[li][fnv32a(message) % kBuckets];
    uint64_t n;
    int64_t resetAt = c.resetAt.load();
    if (resetAt > nowNanos) {
        n = c.count.fetch_add(1) + 1;
    } else {
        c.count.store(1);
        // Of several threads that find the window over, one wins this exchange and takes number 1;
        // the others add themselves to the new count.
        if (c.resetAt.compare_exchange_strong(resetAt, nowNanos + kSampleTickNanos)) {
            n = 1;
        } else {
            n = c.count.fetch_add(1) + 1;
        }
    }
    if (n <= initial_) return true;
    // With initial_ 100 and thereafter_ 10, records 1 to 100 pass, then 110, 120 and so on. A
    // thereafter_ of 0 drops the rest of the window, and testing it first avoids a division by
    // zero.
    return thereafter_ > 0 && (n - initial_) % thereafter_ == 0;
}

// Knows two sinks, "stdout" and "stderr"; any other path fails the whole build with an error
// naming it.
base::Result<std::shared_ptr<Backend>> Backend::build(const BackendConfig& config) {
    auto open = [](const std::string& path) -> base::Result<std::shared_ptr<base::Writer>> {
        if (path == "stdout") return std::shared_ptr<base::Writer>(StdStream::output());
        if (path == "stderr") return std::shared_ptr<base::Writer>(StdStream::error());
        const size_t scheme = path.find("://");
        if (scheme != std::string::npos) {
            return base::errorf("no sink found for scheme %q", path.substr(0, scheme));
        }
        return base::errorf("no sink found for path %q", path);
    };
    std::shared_ptr<Backend> backend(new Backend());
    backend->level_ = config.Level;
    backend->encoder_ = config.Encoder;
    for (const std::string& path : config.OutputPaths) {
        auto sink = open(path);
        if (!sink) return base::errorf("couldn't open sink %q: %w", path, sink.error());
        backend->outputs_.push_back(std::move(sink.value()));
    }
    for (const std::string& path : config.ErrorOutputPaths) {
        auto sink = open(path);
        if (!sink) return base::errorf("couldn't open sink %q: %w", path, sink.error());
        // Each path replaces the one before, so the last error output listed is the one used.
        backend->errorOutput_ = std::move(sink.value());
    }
    if (config.Sampling) {
        backend->sampler_ =
            std::make_unique<Sampler>(config.Sampling->Initial, config.Sampling->Thereafter);
    }
    return backend;
}

// Takes only the level and encoder settings from `config`: its output paths and sampling are
// ignored, and write errors go to standard error.
std::shared_ptr<Backend> Backend::withWriter(std::shared_ptr<base::Writer> writer,
                                             const BackendConfig& config) {
    std::shared_ptr<Backend> backend(new Backend());
    backend->level_ = config.Level;
    backend->encoder_ = config.Encoder;
    backend->outputs_.push_back(std::move(writer));
    backend->errorOutput_ = StdStream::error();
    return backend;
}

// Members come in a fixed order: level, time, caller, message, then the fields. An empty key in
// the encoder settings leaves its member out.
std::string Backend::encode(BackendLevel level, std::string_view message,
                            const base::Timestamp& now, const Caller& caller,
                            std::initializer_list<Field> fields) const {
    std::string out;
    out.reserve(512);
    json::Writer w(out, json::Escape::Record);
    w.beginObject();
    // Shares `w` with the direct calls below, so both add to the same object and commas still come
    // out right.
    JsonObjectEncoder enc(w, encoder_);
    if (!encoder_.LevelKey.empty() && encoder_.EncodeLevel != LevelEncoding::None) {
        enc.AddString(encoder_.LevelKey, levelText(level));
    }
    if (!encoder_.TimeKey.empty()) {
        w.key(encoder_.TimeKey);
        enc.appendTime(now);
    }
    if (!encoder_.CallerKey.empty() && encoder_.EncodeCaller != CallerEncoding::None) {
        if (caller.file.empty()) {
            enc.AddString(encoder_.CallerKey, "undefined");
        } else {
            std::string text(shortPath(caller.file));
            text += ':';
            text += std::to_string(caller.line);
            enc.AddString(encoder_.CallerKey, text);
        }
    }
    if (!encoder_.MessageKey.empty()) enc.AddString(encoder_.MessageKey, message);
    // A field that cannot be written is left out; the rest of the record still is.
    for (const Field& f : fields) std::ignore = enc.AddObject(f.key, *f.object);
    w.endObject();
    out += encoder_.LineEnding.empty() ? std::string_view("\n") : encoder_.LineEnding;
    return out;
}

void Backend::write(BackendLevel level, std::string_view message, const Caller& caller,
                    std::initializer_list<Field> fields) {
    // Tested before sampling, so a record below the level does not use up a place in the sampler's
    // count.
    if (!enabled(level) || outputs_.empty()) return;
    // One clock reading serves the sampler, the record and any error note, so their times agree.
    const base::Time now = base::Clock::now();
    if (sampler_) {
        const int64_t nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        if (!sampler_->admit(level, message, nanos)) return;
    }
    const std::string entry = encode(level, message, base::utcTimestamp(now), caller, fields);
    for (const auto& output : outputs_) {
        base::IoResult r = output->Write(entry);
        // A failed output does not end the loop, so the outputs after it still get the record. The
        // result of writing the note itself is ignored.
        if (r.err && errorOutput_) {
            const std::string note =
                base::format("%s write error: %s\n",
                             base::formatRFC3339Nano(base::utcTimestamp(now)), r.err.message());
            errorOutput_->Write(note);
        }
    }
}

// Outputs that are no Syncer are skipped. The rest are all synced even after a failure, and the
// first error is the one returned.
base::Error Backend::Sync() {
    base::Error first;
    for (const auto& output : outputs_) {
        if (auto* syncer = dynamic_cast<Syncer*>(output.get())) {
            base::Error err = syncer->Sync();
            if (err && !first) first = err;
        }
    }
    return first;
}

}  // namespace logger::detail
