#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace logger {

// Levels of the structured (JSON) record writer. DPanic is the one just above Error; with
// development mode off it only writes.
enum class BackendLevel : int8_t { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3 };

enum class TimeEncoding { None, EpochSeconds, RFC3339Nano };
enum class LevelEncoding { None, LowerCase };
enum class DurationEncoding { None, Seconds };
enum class CallerEncoding { None, Short };

struct EncoderConfig {
    std::string MessageKey;
    std::string LevelKey;
    std::string TimeKey;
    std::string NameKey;
    std::string CallerKey;
    std::string FunctionKey;
    std::string StacktraceKey;
    std::string LineEnding;  // empty: a line feed
    LevelEncoding EncodeLevel = LevelEncoding::None;
    TimeEncoding EncodeTime = TimeEncoding::None;
    DurationEncoding EncodeDuration = DurationEncoding::None;
    CallerEncoding EncodeCaller = CallerEncoding::None;
    bool EncodeName = false;

    friend bool operator==(const EncoderConfig&, const EncoderConfig&) = default;
};

struct SamplingConfig {
    int Initial = 0;
    int Thereafter = 0;

    friend bool operator==(const SamplingConfig&, const SamplingConfig&) = default;
};

// Settings of the structured record writer, derived from a logger Config.
struct BackendConfig {
    BackendLevel Level = BackendLevel::Info;
    bool Development = false;
    std::optional<SamplingConfig> Sampling;
    std::string Encoding;
    EncoderConfig Encoder;
    std::vector<std::string> OutputPaths;
    std::vector<std::string> ErrorOutputPaths;
};

// A writer with its own flush; the structured writer's Sync calls it.
class Syncer {
  public:
    virtual ~Syncer() = default;
    virtual base::Error Sync() = 0;
};

}  // namespace logger
