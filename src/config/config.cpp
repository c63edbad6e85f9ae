/*
 * Builds the plugin's settings in two passes over one PluginConfig: the positional arguments
 * first, because they supply the path of the JSON file that the second pass reads. The JSON pass
 * decodes into a separate jsonConfig that already holds the defaults, and copies it over only
 * after the parse and the delay check succeed, so a failed load leaves the file-backed settings as
 * they were. Each level wraps the error below it, so the final message names the stage that
 * failed.
 */
#include "src/config/config.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/runtime/base/format.hpp"
#include "common/runtime/util/path.hpp"
#include "platform/system/stdio.hpp"
#include "platform/win32/text.hpp"
#include "src/config/json.hpp"

namespace config {
namespace {

base::Result<std::string> readFile(const std::string& path) {
    // The system would read the name only up to the NUL: another file than the one named.
    if (path.find('\0') != std::string::npos) {
        // No open is attempted for such a name, so the error that fileErrorText puts into words is
        // set by hand.
        win32::clearFileError();
        sys::setInvalidNameError();
        return base::errorf("open %s: %s", path, win32::fileErrorText());
    }
    const std::filesystem::path fsPath = sys::pathFromUTF8(path);
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be queried counts as no directory
    // and fails at the open below, which reports the cause.
    if (std::filesystem::is_directory(fsPath, ec)) {
        return base::errorf("read %s: is a directory", path);
    }
    // Drops any error left by earlier calls, so the text read after a failed open belongs to this
    // open.
    win32::clearFileError();
    std::ifstream in(fsPath, std::ios::binary);
    if (!in) {
        const std::string cause = win32::fileErrorText();
        return base::errorf("open %s: %s", path, cause.empty() ? "cannot open file" : cause);
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return base::errorf("read %s: input/output error", path);
    return content;
}

}  // namespace

base::Result<std::shared_ptr<PluginConfig>> New(const std::vector<std::string>& args) {
    auto conf = std::make_shared<PluginConfig>();
    if (auto err = backfillFromArguments(args, *conf)) {
        return base::errorf("backfill config from arguments: %w", err);
    }
    if (auto err = backfillFromJSON(conf->ConfigFile, *conf)) {
        return base::errorf("backfill config from JSON file: %w", err);
    }
    return conf;
}

base::Error backfillFromJSON(std::string_view path, PluginConfig& conf) {
    jsonConfig file;
    if (auto err = applyDefaults(file)) return base::errorf("set defaults: %w", err);

    // The cleaned path is the one opened and named in the inner error; the outer message keeps the
    // path as it was given.
    auto content = readFile(util::cleanPath(path));
    if (!content.ok()) return base::errorf("read file %s: %w", path, content.error());

    // Decoding comes after the defaults, so an explicit eventsDelay of 0 is not turned back into
    // 1s and reaches the check below.
    if (auto err = decodeJSON(content.value(), file)) return base::errorf("parse config: %w", err);

    // The detector ticks with this period: zero or less would spin or never tick.
    if (file.Detector.EventsDelay.value().count() <= 0) {
        return base::errorf("invalid events delay %s: must be greater than zero",
                            file.Detector.EventsDelay.value().String());
    }

    conf.PluginPath = file.PluginPath;
    conf.AgentPath = file.AgentPath;
    conf.BrokerPath = file.BrokerPath;
    conf.ShutdownTimeout = file.ShutdownTimeout.value();
    conf.Pipes.DialTimeout = file.PipeDialTimeout.value();
    conf.Detector.EventsDelay = file.Detector.EventsDelay.value();
    conf.Detector.MalwareSource = file.Detector.MalwareSource;
    conf.Detector.Follow = file.Detector.Follow;
    conf.Detector.StateFile = file.Detector.StateFile;
    conf.LogLevel = file.LogLevel;
    conf.EnableSecurityDescriptor = file.EnableSecurityDescriptor;
    return {};
}

}  // namespace config
