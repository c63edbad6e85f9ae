#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/logger/level.hpp"
#include "platform/base/error.hpp"
#include "src/config/config.hpp"

namespace config {

// A duration setting as the configuration file writes it: "1m30s", or the bare number 0.
class Duration {
  public:
    Duration() = default;
    explicit Duration(base::Duration d) : value_(d) {}

    // Strips the double quotes around the raw value (nothing else is unescaped) and parses
    // the rest as a duration text; the parser's error unchanged on failure.
    base::Error UnmarshalJSON(std::string_view raw);

    base::Duration value() const { return value_; }
    bool isZero() const { return value_.count() == 0; }

  private:
    base::Duration value_;
};

struct jsonDetector {
    std::string MalwareSource;
    Duration EventsDelay;
    bool Follow = false;
    std::string StateFile;
};

// The configuration file's record, every key with its declared default (see fieldsOf).
struct jsonConfig {
    PluginPathConfig PluginPath;
    AgentPathConfig AgentPath;
    BrokerPathConfig BrokerPath;
    jsonDetector Detector;
    logger::LogLevel LogLevel;
    Duration ShutdownTimeout;
    Duration PipeDialTimeout;
    bool EnableSecurityDescriptor = false;

    // Runs after the declared defaults: the level's default is INFO.
    void SetDefaults();
};

// One field of a configuration record: its JSON key, its declared default ("" for none, "-"
// to leave it to SetDefaults) and either its storage or, for a nested record, its fields.
struct FieldSpec {
    std::string_view name;
    std::string_view key;
    std::string_view def;
    std::variant<std::monostate, std::string*, Duration*, bool*, logger::LogLevel*> target;
    std::vector<FieldSpec> fields;
    std::string_view typeName;
};

// The declared fields of `c`, pointing into it.
std::vector<FieldSpec> fieldsOf(jsonConfig& c);

// The defaults rule: every field still at its zero value gets its declared default, nested
// records field by field, then SetDefaults.
base::Error applyDefaults(jsonConfig& c);

// Decodes a configuration document into `c` (see common/runtime/json/reader.hpp for the rules).
base::Error decodeJSON(std::string_view document, jsonConfig& c);

}  // namespace config
