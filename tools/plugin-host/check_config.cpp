#include "tools/plugin-host/check_config.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/runtime/base/format.hpp"
#include "src/config/config.hpp"
#include "src/config/json.hpp"
#include "src/detector/events_file.hpp"

namespace pluginhost {
namespace {

using Json = nlohmann::ordered_json;

// Read into the configuration and never used by the plugin.
const std::vector<std::string> kUnusedKeys = {"brokerPath.errors"};

bool equalFold(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The field the plugin matches a key to: exactly, else without regard to letter case.
const config::FieldSpec* findSpec(const std::vector<config::FieldSpec>& specs,
                                  std::string_view key) {
    for (const auto& s : specs) {
        if (s.key == key) return &s;
    }
    for (const auto& s : specs) {
        if (equalFold(s.key, key)) return &s;
    }
    return nullptr;
}

bool isLevelName(std::string text) {
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* level : {"OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"}) {
        if (text == level) return true;
    }
    return false;
}

class Checker {
  public:
    Checker(const std::string& path, std::FILE* out) : path_(path), out_(out) {}

    void walk(const Json& object, const std::vector<config::FieldSpec>& specs,
              const std::string& prefix) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string name = prefix + it.key();
            const config::FieldSpec* spec = findSpec(specs, it.key());
            if (!spec) {
                report(false, base::format("unknown key %q: the plugin ignores it", name));
                continue;
            }
            const std::string known = prefix + std::string(spec->key);
            if (std::find(kUnusedKeys.begin(), kUnusedKeys.end(), known) != kUnusedKeys.end()) {
                report(false, base::format("key %q is read but nothing uses it", name));
            }
            checkValue(*spec, it.value(), name);
        }
    }

    void report(bool fatal, const std::string& text) {
        ++(fatal ? errors_ : warnings_);
        std::fprintf(out_, "%s: %s: %s\n", path_.c_str(), fatal ? "error" : "warning",
                     text.c_str());
    }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

  private:
    void checkValue(const config::FieldSpec& spec, const Json& value, const std::string& name) {
        if (!spec.fields.empty()) {
            if (value.is_object()) return walk(value, spec.fields, name + ".");
            if (!value.is_null()) report(true, base::format("%q must be an object", name));
            return;
        }
        if (spec.typeName == "Duration") {
            config::Duration d;
            if (auto err = d.UnmarshalJSON(value.dump())) {
                report(true, base::format("%q: %s", name, err.message()));
            }
        } else if (spec.typeName == "LogLevel") {
            if (!value.is_string() || !isLevelName(value.get<std::string>())) {
                report(false, base::format("%q: %s is not a level name (OFF, FATAL, ERROR, WARN, "
                                           "INFO, DEBUG, TRACE): INFO is used",
                                           name, value.dump()));
            }
        } else if (spec.typeName == "bool") {
            if (!value.is_boolean() && !value.is_null()) {
                report(true, base::format("%q must be true or false, not %s", name, value.dump()));
            }
        } else if (!value.is_string() && !value.is_null()) {
            report(true, base::format("%q must be a string, not %s", name, value.dump()));
        }
    }

    std::string path_;
    std::FILE* out_;
    int errors_ = 0;
    int warnings_ = 0;
};

}  // namespace

int checkConfig(const std::string& path, std::FILE* out) {
    Checker checker(path, out);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const Json doc = Json::parse(text.str(), nullptr, false);
    if (in && doc.is_object()) {
        config::jsonConfig record;
        checker.walk(doc, config::fieldsOf(record), "");
    }
    // The plugin's own reading has the last word: syntax, a missing file, refused values.
    auto conf = config::New({"plugin-host", path});
    if (!conf) {
        // Already told when a value was at fault; otherwise this is the only finding.
        if (checker.errors() == 0) {
            checker.report(true, "the plugin refuses it: " + conf.error().message());
        }
    } else {
        const std::string& events = (*conf)->MalwareSource();
        detector::ReadEventsResult read = detector::readEvents(events);
        if (read.err) {
            checker.report(true, base::format("events file (relative paths are taken from the "
                                              "working directory): %s",
                                              read.err.message()));
        } else {
            std::fprintf(out, "%s: events file %s: %ld events\n", path.c_str(), events.c_str(),
                         static_cast<long>(read.events.size()));
        }
    }
    std::fprintf(out, "%s: %d errors, %d warnings\n", path.c_str(), checker.errors(),
                 checker.warnings());
    return checker.errors() > 0 ? 1 : 0;
}

}  // namespace pluginhost
