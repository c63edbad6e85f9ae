/*
 * Tells how the plugin would take a configuration file. Checker first walks the raw JSON to find
 * unknown keys and doubtful values, then config::New, the plugin's own reading, decides whether
 * the file is refused. Values the walk takes for fatal are held back and printed only if that
 * reading fails, so the walk alone never fails a file. The events file is looked at only for an
 * accepted configuration, and the counts of errors and warnings give the verdict and the return
 * value.
 */
#include "tools/plugin-host/check_config.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/runtime/base/format.hpp"
#include "common/runtime/logger/level.hpp"
#include "platform/system/stdio.hpp"
#include "src/config/config.hpp"
#include "src/config/json.hpp"
#include "src/detector/events_file.hpp"

namespace pluginhost {
namespace {

using Json = nlohmann::ordered_json;

// Read into the configuration and never used by the plugin.
const std::vector<std::string> kUnusedKeys = {"brokerPath.errors"};

bool equalFold(std::string_view a, std::string_view b) {
    // The form with both ends gives false for different lengths. The cast is needed because
    // tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The field the plugin matches a key to: exactly, else without regard to letter case.
const config::FieldSpec* findSpec(const std::vector<config::FieldSpec>& specs,
                                  std::string_view key) {
    // All fields are tried exactly before any is tried without case, so an exact match wins even
    // when it stands later in the list.
    for (const auto& s : specs) {
        if (s.key == key) return &s;
    }
    for (const auto& s : specs) {
        if (equalFold(s.key, key)) return &s;
    }
    return nullptr;
}

class Checker {
  public:
    // The stream is borrowed: Checker writes to it and never closes it.
    Checker(const std::string& path, std::FILE* out) : path_(path), out_(out) {}

    // Calls itself through checkValue for nested objects, with the prefix growing on the way:
    // errors inside brokerPath is reported as brokerPath.errors.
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
            // An unused key has its value checked as well, since the plugin still reads it and may
            // refuse the file over it.
            checkValue(*spec, it.value(), name);
        }
    }

    // Warnings are printed and counted at once; fatal findings only wait in refusals_ for refused
    // to print them.
    void report(bool fatal, const std::string& text) {
        if (fatal) {
            refusals_.push_back(text);
            return;
        }
        ++warnings_;
        std::fprintf(out_, "%s: warning: %s\n", path_.c_str(), text.c_str());
    }
    // The plugin refuses the file: the values found at fault name the keys, else its own
    // error is the finding.
    void refused(const base::Error& err) {
        // Leaves at least one entry, so a refused file ends with an error count above zero.
        if (refusals_.empty()) refusals_.push_back("the plugin refuses it: " + err.message());
        for (const std::string& text : refusals_) {
            ++errors_;
            std::fprintf(out_, "%s: error: %s\n", path_.c_str(), text.c_str());
        }
    }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

  private:
    void checkValue(const config::FieldSpec& spec, const Json& value, const std::string& name) {
        // A field with fields of its own is a nested object; the type names below matter only for
        // single values.
        if (!spec.fields.empty()) {
            if (value.is_object()) return walk(value, spec.fields, name + ".");
            // Null is accepted here as it is for bool and string values.
            if (!value.is_null()) report(true, base::format("%q must be an object", name));
            return;
        }
        if (spec.typeName == "Duration") {
            config::Duration d;
            // dump gives the value back as JSON text, so a string keeps its quotes, which is the
            // form a JSON reader expects.
            if (auto err = d.UnmarshalJSON(value.dump())) {
                report(true, base::format("%q: %s", name, err.message()));
            }
        } else if (spec.typeName == "LogLevel") {
            // The logger's own reading: a level name exactly, in any letter case.
            if (!logger::levelNamed(value.dump())) {
                // Only a warning, because a bad level name does not stop the plugin.
                report(false, base::format("%q: %s is not a level name (OFF, FATAL, ERROR, WARN, "
                                           "INFO, DEBUG, TRACE, in any letter case, nothing "
                                           "around it): INFO is used",
                                           name, value.dump()));
            }
        } else if (spec.typeName == "bool") {
            if (!value.is_boolean() && !value.is_null()) {
                report(true, base::format("%q must be true or false, not %s", name, value.dump()));
            }
        } else if (!value.is_string() && !value.is_null()) {
            // Any type name not handled above is checked as a string.
            report(true, base::format("%q must be a string, not %s", name, value.dump()));
        }
    }

    std::string path_;
    std::FILE* out_;
    // Values the checks here take for refused; reported only when the plugin refuses the file.
    std::vector<std::string> refusals_;
    int errors_ = 0;
    int warnings_ = 0;
};

// What the detector makes of its events file: it never stops the plugin, so every trouble
// here is a warning.
void checkEvents(const config::PluginConfig& conf, const std::string& path, Checker& checker,
                 std::FILE* out) {
    const std::string& events = conf.MalwareSource();
    // Without follow mode the file is read right here, so the message can give the number of
    // events or the reason the reading failed.
    if (!conf.Detector.Follow) {
        detector::ReadEventsResult read = detector::readEvents(events);
        if (read.err) {
            checker.report(false, base::format("events file (relative paths are taken from the "
                                               "working directory): %s: the plugin sends no "
                                               "events and stands by",
                                               read.err.message()));
        } else {
            std::fprintf(out, "%s: events file %s: %ld events\n", path.c_str(), events.c_str(),
                         static_cast<long>(read.events.size()));
        }
        return;
    }
    namespace fs = std::filesystem;
    const fs::path file = sys::pathFromUTF8(events);
    // With an error code these checks return false instead of throwing, so a path that cannot be
    // examined is reported as missing.
    std::error_code ec;
    // A bare name such as events.json has no parent path, so the working directory stands in for
    // it.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // The folder is tested before the file so that the warning names the outermost thing that is
    // missing.
    if (!fs::is_directory(folder, ec)) {
        checker.report(false, base::format("events file %s: its folder does not exist yet: the "
                                           "plugin waits for the folder and the file to appear",
                                           events));
    } else if (!fs::exists(file, ec)) {
        checker.report(false, base::format("events file %s does not exist yet: the plugin waits "
                                           "for it to appear",
                                           events));
    } else {
        std::fprintf(out, "%s: events file %s: followed as it grows\n", path.c_str(),
                     events.c_str());
    }
}

}  // namespace

int checkConfig(const std::string& path, std::FILE* out) {
    Checker checker(path, out);
    std::ifstream in(sys::pathFromUTF8(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value that is not an object. The walk is
    // then skipped and the plugin's own error becomes the finding.
    const Json doc = Json::parse(text.str(), nullptr, false);
    if (in && doc.is_object()) {
        config::jsonConfig record;
        // The record is filled with nothing here; it only serves to get the list of known fields.
        checker.walk(doc, config::fieldsOf(record), "");
    }
    // The plugin's own reading decides, by the same code the plugin starts with.
    auto conf = config::New({"plugin-host", path});
    if (!conf) {
        checker.refused(conf.error());
    } else {
        // Needs an accepted configuration, as the path and the follow setting come from it.
        checkEvents(**conf, path, checker, out);
    }
    // Errors outrank warnings: a file with one unknown key and nothing else ends as "would run,
    // with warnings (0 errors, 1 warnings)".
    const char* verdict = checker.errors() > 0     ? "would not run"
                          : checker.warnings() > 0 ? "would run, with warnings"
                                                   : "would run";
    std::fprintf(out, "%s: %s (%d errors, %d warnings)\n", path.c_str(), verdict, checker.errors(),
                 checker.warnings());
    // Warnings alone still return 0.
    return checker.errors() > 0 ? 1 : 0;
}

}  // namespace pluginhost
