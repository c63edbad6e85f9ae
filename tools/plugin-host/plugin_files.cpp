/*
 * Finds the plugin program, makes the temporary folder, and prepares and reads the plugin's
 * configuration before the start. writeConfig edits the JSON itself, so settings it does not touch
 * are carried over, while countEvents and eventsFileOf load the file through the plugin's own
 * config code and so see its defaults applied. Failures come back as errors for the caller to
 * print.
 */
#include "tools/plugin-host/plugin_files.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/runtime/base/format.hpp"
#include "platform/system/path.hpp"
#include "platform/system/stdio.hpp"
#include "src/config/config.hpp"
#include "src/detector/events_file.hpp"

namespace pluginhost {
namespace {

namespace fs = std::filesystem;

const std::string kPluginName = sys::executableName("malware-detection-plugin");

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The member the plugin would take for `key`: an exact match, else one equal without case.
nlohmann::ordered_json::iterator member(nlohmann::ordered_json& object, std::string_view key) {
    // The exact match goes first, so "detector" wins even when "Detector" stands earlier in the
    // file.
    auto exact = object.find(std::string(key));
    if (exact != object.end()) return exact;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalFold(it.key(), key)) return it;
    }
    return object.end();
}

}  // namespace

base::Result<std::string> findPlugin(const std::string& hostDirectory) {
    const fs::path host = sys::pathFromUTF8(hostDirectory);
    // From /b/tools/plugin-host the second candidate is /b/src/cmd/plugin with the program name;
    // the dots are resolved on the text alone, without touching the disk.
    const std::vector<fs::path> candidates = {
        host / kPluginName,
        (host / ".." / ".." / "src" / "cmd" / "plugin" / kPluginName).lexically_normal(),
    };
    std::string tried;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return sys::pathToUTF8(candidate);
        tried += (tried.empty() ? "" : ", ") + sys::pathToUTF8(candidate);
    }
    return base::errorf("cannot find the plugin (tried %s); give its path with --plugin", tried);
}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    // The path stays empty until create succeeds, so a failed or unused WorkFolder removes
    // nothing. The error-code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

base::Error WorkFolder::create(long pid) {
    const fs::path temp = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = temp / base::format("plugin-host-%d-%d", pid, attempt);
        std::error_code ec;
        // True only when this call made the folder. A folder already there gives false without an
        // error, and the loop moves on from plugin-host-1234-0 to plugin-host-1234-1; a real error
        // ends it below.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            fs::permissions(candidate, fs::perms::owner_all, ec);
            return {};
        }
        if (ec) {
            return base::errorf("cannot make a folder in %s: %s", sys::pathToUTF8(temp),
                                ec.message());
        }
    }
    return base::errorf("cannot make a folder of its own in %s", sys::pathToUTF8(temp));
}

base::Error writeConfig(const std::string& base, const std::string& eventsFile,
                        const fs::path& target) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (!base.empty()) {
        std::ifstream in(sys::pathFromUTF8(base), std::ios::binary);
        if (!in) return base::errorf("--config: cannot read %s", base);
        std::stringstream text;
        text << in.rdbuf();
        doc = nlohmann::ordered_json::parse(text.str(), nullptr, false);
        // With exceptions switched off, bad JSON parses to a discarded value, which is no object
        // either, so this check covers both cases.
        if (!doc.is_object()) return base::errorf("--config: %s is not a JSON object", base);
    }
    auto detector = member(doc, "detector");
    if (detector == doc.end() || !detector->is_object()) {
        // A value such as "Detector": null has to go first, or it would stay beside the new key
        // under its other spelling.
        if (detector != doc.end()) doc.erase(detector);
        doc["detector"] = nlohmann::ordered_json::object();
        // Adding a member can invalidate iterators of an ordered_json, so the key is looked up
        // again.
        detector = member(doc, "detector");
    }
    // Every spelling of the key goes, so the one written here is the one the plugin reads.
    for (auto it = member(*detector, "malwareSource"); it != detector->end();
         it = member(*detector, "malwareSource")) {
        detector->erase(it);
    }
    (*detector)["malwareSource"] = eventsFile;

    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << '\n';
    // Output is buffered, so a full disk may show only at this flush.
    if (!out.flush()) return base::errorf("cannot write %s", sys::pathToUTF8(target));
    return {};
}

base::Result<std::optional<long>> countEvents(const std::string& configPath) {
    // The first element takes the place of the program name, so the configuration path lands where
    // the plugin gets it, as the first argument.
    std::vector<std::string> args = {"plugin-host"};
    if (!configPath.empty()) args.push_back(configPath);
    auto conf = config::New(args);
    // In follow mode the file grows while the plugin runs: no count is final.
    if (!conf || (*conf)->Detector.Follow) return std::optional<long>();
    detector::ReadEventsResult read = detector::readEvents((*conf)->MalwareSource());
    if (read.err) return read.err;
    // A count of 0 is still a count: main refuses --events 3 for it, but skips that check when the
    // optional is empty.
    return std::optional<long>(static_cast<long>(read.events.size()));
}

base::Result<std::string> eventsFileOf(const std::string& configPath) {
    std::vector<std::string> args = {"plugin-host"};
    if (!configPath.empty()) args.push_back(configPath);
    auto conf = config::New(args);
    // Unlike in countEvents, a refused configuration is an error here, since the caller needs a
    // file name to append to.
    if (!conf) return conf.error();
    return (*conf)->MalwareSource();
}

}  // namespace pluginhost
