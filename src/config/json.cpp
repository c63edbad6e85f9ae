/*
 * Describes the configuration record as a table of FieldSpec entries and drives both defaulting
 * and decoding from it. fieldsOf builds the table with pointers into the caller's jsonConfig;
 * applyDefaults walks it to fill zero values, and decodeJSON turns it into decoders that write
 * through the same kind of pointers. Defaults have to be applied before decoding, since afterwards
 * an explicit false, empty text or zero could not be told from an unset field. A table must not
 * outlive the jsonConfig it points into.
 */
#include "src/config/json.hpp"

#include "common/runtime/base/bool_text.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/json/reader.hpp"

namespace config {
namespace {

// Recurses into nested records and returns the first error, with the fields handled before it
// already filled.
base::Error applyFieldDefaults(std::vector<FieldSpec>& fields) {
    for (FieldSpec& f : fields) {
        // This test has to come before the visit: LogLevel is marked "-" and its pointer type has
        // no rule there, so it would end in the "no default rule" error.
        if (f.def == "-") continue;
        if (!f.fields.empty() && f.def.empty()) {
            if (auto err = applyFieldDefaults(f.fields)) return err;
            continue;
        }
        // A leaf without a default, such as StateFile, keeps its zero value.
        if (f.def.empty()) continue;
        base::Error err;
        std::visit(
            [&](auto target) {
                using T = decltype(target);
                // The branch is picked at compile time from the type of the stored pointer; the
                // last one catches the empty variant and LogLevel.
                if constexpr (std::is_same_v<T, std::string*>) {
                    if (target->empty()) *target = std::string(f.def);
                } else if constexpr (std::is_same_v<T, Duration*>) {
                    // Leaves only the lambda, with err unset, so the loop goes on to the next
                    // field.
                    if (!target->isZero()) return;
                    auto d = base::parseDuration(f.def);
                    if (d.ok()) {
                        *target = Duration(d.value());
                    } else {
                        err = d.error();
                    }
                } else if constexpr (std::is_same_v<T, bool*>) {
                    // A target that is already true skips the parse; otherwise parseBool writes
                    // the result straight into the storage.
                    if (!*target && !base::parseBool(f.def, *target)) {
                        err = base::errorf("invalid boolean default %q of %s", f.def, f.name);
                    }
                } else {
                    err = base::errorf("no default rule for field %s", f.name);
                }
            },
            f.target);
        if (err) return err;
    }
    return {};
}

// Leaf decoders copy the target pointer, but a nested record's decoder keeps a reference to its
// FieldSpec. The vector passed in must therefore stay alive and unchanged until the decoders have
// run.
std::vector<json::Field> decodersOf(const std::vector<FieldSpec>& fields) {
    std::vector<json::Field> out;
    out.reserve(fields.size());
    for (const FieldSpec& f : fields) {
        json::FieldDecode decode;
        if (!f.fields.empty()) {
            // The decoders of the inner fields are built only when this one is called, from the
            // FieldSpec still held by the caller's vector.
            decode = [&f](json::Decoder& d, std::string_view raw, const std::string& path) {
                return json::decodeObject(d, raw, decodersOf(f.fields), path, f.typeName);
            };
        } else if (auto* s = std::get_if<std::string*>(&f.target)) {
            decode = [s = *s](json::Decoder& d, std::string_view raw, const std::string& path) {
                return json::decodeText(d, raw, *s, path);
            };
        } else if (auto* b = std::get_if<bool*>(&f.target)) {
            decode = [b = *b](json::Decoder& d, std::string_view raw, const std::string& path) {
                return json::decodeBool(d, raw, *b, path);
            };
        } else if (auto* t = std::get_if<Duration*>(&f.target)) {
            decode = [t = *t](json::Decoder&, std::string_view raw, const std::string&) {
                return t->UnmarshalJSON(raw);
            };
        } else if (auto* l = std::get_if<logger::LogLevel*>(&f.target)) {
            decode = [l = *l](json::Decoder&, std::string_view raw, const std::string&) {
                return l->UnmarshalJSON(raw);
            };
        }
        // Lookup goes by key, not by name: EnableSecurityDescriptor is read from
        // "EnableSecDescOnNamedPipe".
        out.push_back({f.key, std::move(decode)});
    }
    return out;
}

}  // namespace

// Removes the whole run of quotes at either end, so "1m30s" in quotes reaches the parser as 1m30s
// and becomes 90 seconds. The stored value changes only when the parse succeeds; on failure the
// earlier value, such as a default, stays.
base::Error Duration::UnmarshalJSON(std::string_view raw) {
    while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
    auto d = base::parseDuration(raw);
    if (!d.ok()) return d.error();
    value_ = d.value();
    return {};
}

// Overwrites the level without looking at its current value, so it must run before decoding or it
// would undo the level from the file.
void jsonConfig::SetDefaults() {
    LogLevel = logger::INFO;
}

// The single place where a setting's key, default and storage are tied together: a new jsonConfig
// member is neither defaulted nor decoded until it has an entry here.
std::vector<FieldSpec> fieldsOf(jsonConfig& c) {
    // name, JSON key, declared default, storage, type name (for messages)
    auto leaf = [](std::string_view name, std::string_view key, std::string_view def, auto* target,
                   std::string_view type) { return FieldSpec{name, key, def, target, {}, type}; };
    // Leaves the default empty and the target unset; an empty default together with a non-empty
    // field list is what makes applyFieldDefaults recurse.
    auto record = [](std::string_view name, std::string_view key, std::string_view type,
                     std::vector<FieldSpec> fields) {
        return FieldSpec{name, key, "", {}, std::move(fields), type};
    };
    return {
        record(
            "PluginPath", "pluginPath", "PluginPathConfig",
            {leaf("Shutdown", "shutdown", "/malware/shutdown", &c.PluginPath.Shutdown, "string")}),
        record("AgentPath", "agentPath", "AgentPathConfig",
               {leaf("Data", "data", "/malware/data", &c.AgentPath.Data, "string")}),
        record("BrokerPath", "brokerPath", "BrokerPathConfig",
               {leaf("Data", "data", "/malwareDetection", &c.BrokerPath.Data, "string"),
                leaf("Errors", "errors", "/errors", &c.BrokerPath.Errors, "string")}),
        record("Detector", "detector", "DetectorConfig",
               {leaf("MalwareSource", "malwareSource", "malware-events.txt",
                     &c.Detector.MalwareSource, "string"),
                leaf("EventsDelay", "eventsDelay", "1s", &c.Detector.EventsDelay, "Duration"),
                leaf("Follow", "follow", "false", &c.Detector.Follow, "bool"),
                leaf("StateFile", "stateFile", "", &c.Detector.StateFile, "string")}),
        leaf("LogLevel", "logLevel", "-", &c.LogLevel, "LogLevel"),
        leaf("ShutdownTimeout", "shutdownTimeout", "10s", &c.ShutdownTimeout, "Duration"),
        leaf("PipeDialTimeout", "pipeDialTimeout", "1m", &c.PipeDialTimeout, "Duration"),
        leaf("EnableSecurityDescriptor", "EnableSecDescOnNamedPipe", "false",
             &c.EnableSecurityDescriptor, "bool"),
    };
}

// On an error SetDefaults is not reached, so the record may be left partly filled.
base::Error applyDefaults(jsonConfig& c) {
    std::vector<FieldSpec> fields = fieldsOf(c);
    if (auto err = applyFieldDefaults(fields)) return err;
    c.SetDefaults();
    return {};
}

base::Error decodeJSON(std::string_view document, jsonConfig& c) {
    // Kept in a local because the nested decoders refer into it until unmarshal returns.
    const std::vector<FieldSpec> fields = fieldsOf(c);
    return json::unmarshal(document, decodersOf(fields), "jsonConfig");
}

}  // namespace config
