#pragma once

#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"
#include "common/runtime/logger/entity.hpp"
#include "common/runtime/logger/json_backend_config.hpp"
#include "platform/base/result.hpp"

namespace logger::detail {

// The source line a record names; `file` empty when it is not known.
struct Caller {
    std::string_view file;
    unsigned line = 0;
};

// The last two '/'-separated elements of a path; the whole path when it has fewer.
std::string_view shortPath(std::string_view file);

struct Field {
    std::string_view key;
    const ObjectMarshaler* object;
};

// Per level and message: the first `initial` entries of each second, then every
// `thereafter`-th. Counters are lock-free and shared by hash bucket, as a sampler may be.
class Sampler {
  public:
    Sampler(int initial, int thereafter) : initial_(initial), thereafter_(thereafter) {}
    bool admit(BackendLevel level, std::string_view message, int64_t nowNanos);

  private:
    static constexpr size_t kLevels = 5;
    static constexpr size_t kBuckets = 4096;
    struct Counter {
        std::atomic<int64_t> resetAt{0};
        std::atomic<uint64_t> count{0};
    };
    uint64_t initial_;
    uint64_t thereafter_;
    std::array<std::array<Counter, kBuckets>, kLevels> counters_;
};

// The structured record writer: encodes one JSON entry per call and hands it to its
// outputs. Built from a BackendConfig (its own outputs, with sampling) or around one writer.
class Backend {
  public:
    // Fails when an output path names no known output (only "stdout" and "stderr" exist).
    static base::Result<std::shared_ptr<Backend>> build(const BackendConfig& config);
    // Writes to `writer` only, with no sampling; Sync flushes the writer when it can.
    static std::shared_ptr<Backend> withWriter(std::shared_ptr<base::Writer> writer,
                                               const BackendConfig& config);

    bool enabled(BackendLevel level) const { return level >= level_; }
    void write(BackendLevel level, std::string_view message, const Caller& caller,
               std::initializer_list<Field> fields);
    base::Error Sync();

    // Exposed for tests: what an entry looks like, without writing it.
    std::string encode(BackendLevel level, std::string_view message, const base::Timestamp& now,
                       const Caller& caller, std::initializer_list<Field> fields) const;

  private:
    Backend() = default;

    BackendLevel level_ = BackendLevel::Info;
    EncoderConfig encoder_;
    std::vector<std::shared_ptr<base::Writer>> outputs_;
    std::shared_ptr<base::Writer> errorOutput_;
    std::unique_ptr<Sampler> sampler_;
};

}  // namespace logger::detail
