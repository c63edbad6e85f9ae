/*
 * Builds the process's version and build record from three texts and keeps it for later calls.
 * GetMetadata holds a lock while the first call runs buildMetadata, which sets the times and the
 * revision and then decodes the JSON text over them. Decoding is driven by tables that pair a JSON
 * key with a callback writing straight into one field of the record. The callbacks hold
 * references, so the record and the tables must outlive the decode.
 */
#include "common/app/metadata.hpp"

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/runtime/base/format.hpp"
#include "common/runtime/json/reader.hpp"

namespace app {
namespace {

// JSON null succeeds without touching `out`, so a time set earlier stays. Any other kind than a
// string is an error.
base::Error decodeTime(std::string_view raw, base::Timestamp& out) {
    const json::Kind kind = json::kindOf(raw);
    if (kind == json::Kind::Null) return {};
    if (kind != json::Kind::String) {
        return base::newError("Time.UnmarshalJSON: input is not a JSON string");
    }
    const std::string text = json::stringValue(raw);
    if (!base::parseRFC3339(text, out)) {
        return base::errorf("parsing time %q: not an RFC 3339 time", text);
    }
    return {};
}

std::vector<json::Field> versionFields(SymanticVersion& v) {
    auto num = [](int64_t& target) {
        // `target` is itself a reference, so the capture binds to the field of `v` and stays good
        // after `num` returns. The table is usable only as long as `v` lives.
        return [&target](json::Decoder& d, std::string_view raw, const std::string& path) {
            return json::decodeInt(d, raw, target, path);
        };
    };
    return {{"major", num(v.Major)},
            {"minor", num(v.Minor)},
            {"patch", num(v.Patch)},
            {"build", num(v.Build)}};
}

json::FieldDecode textField(std::string& target) {
    return [&target](json::Decoder& d, std::string_view raw, const std::string& path) {
        return json::decodeText(d, raw, target, path);
    };
}

json::FieldDecode versionField(SymanticVersion& target) {
    return [&target](json::Decoder& d, std::string_view raw, const std::string& path) {
        // The inner table is made when the callback runs, not when the outer table is built, and
        // lives until decodeObject returns.
        return json::decodeObject(d, raw, versionFields(target), path, "SymanticVersion");
    };
}

json::FieldDecode timeField(base::Timestamp& target) {
    return [&target](json::Decoder&, std::string_view raw, const std::string&) {
        return decodeTime(raw, target);
    };
}

base::Error decodeVersionInfo(std::string_view text, Metadata& m) {
    FixedFileInfo& fixed = m.FixedFileInfo;
    const std::vector<json::Field> fixedFields = {
        {"FileVersion", versionField(fixed.FileVersion)},
        {"ProductVersion", versionField(fixed.ProductVersion)},
        {"FileType", textField(fixed.FileType)},
    };
    StringFileInfo& strings = m.StringFileInfo;
    const std::vector<json::Field> stringFields = {
        {"FileDescription", textField(strings.Description)},
        {"LegalCopyright", textField(strings.Copyright)},
        {"OriginalFilename", textField(strings.Filename)},
        {"ProductVersion", textField(strings.ProductVersion)},
        {"ProductName", textField(strings.ProductName)},
    };
    auto record = [](const std::vector<json::Field>& fields, const char* type) {
        // Captures the table by reference, so `record` needs a named table that lives until
        // unmarshal is done; a temporary would dangle.
        return [&fields, type](json::Decoder& d, std::string_view raw, const std::string& path) {
            return json::decodeObject(d, raw, fields, path, type);
        };
    };
    // CompiledOn, RunningSince and BuildSHA are also set by buildMetadata, and a value given here
    // replaces that one. With commitSHA "abc" and {"BuildSHA":"def"} in the text, the record ends
    // with "def".
    const std::vector<json::Field> fields = {
        {"FixedFileInfo", record(fixedFields, "FixedFileInfo")},
        {"StringFileInfo", record(stringFields, "StringFileInfo")},
        {"RunningSince", timeField(m.RunningSince)},
        {"CompiledOn", timeField(m.CompiledOn)},
        {"BuildSHA", textField(m.BuildSHA)},
    };
    return json::unmarshal(text, fields, "Metadata");
}

}  // namespace

std::string SymanticVersion::String() const {
    return base::format("%v.%v.%v.%v", Major, Minor, Patch, Build);
}

namespace detail {

MetadataResult buildMetadata(std::string_view versionInfo, std::string_view commitSHA,
                             std::string_view compiledOn, base::Time now,
                             std::string& diagnostics) {
    auto m = std::make_shared<Metadata>();
    auto compiled = base::parseRFC1123Z(compiledOn);
    if (compiled.ok()) {
        m->CompiledOn = compiled.value();
    } else {
        diagnostics += compiled.error().message();
        diagnostics += '\n';
        // Uses the same `now` as RunningSince, so after a build time that did not parse both times
        // are equal unless the version text sets them.
        m->CompiledOn = base::localTimestamp(now);
    }
    m->RunningSince = base::localTimestamp(now);
    m->BuildSHA = std::string(commitSHA);
    // Must come after the assignments above, or they would overwrite what the version text
    // supplies.
    base::Error err = decodeVersionInfo(versionInfo, *m);
    return {m, err};
}

}  // namespace detail

MetadataResult GetMetadata() {
    static std::mutex mutex;
    static std::shared_ptr<const Metadata> made;
    // Held through the whole build, so threads that arrive during the first call wait and then
    // share its record.
    std::lock_guard lock(mutex);
    if (made) return {made, {}};
    std::string diagnostics;
    MetadataResult result = detail::buildMetadata(VersionInfo, BuildCommitSHA, CompiledOn,
                                                  base::Clock::now(), diagnostics);
    if (!diagnostics.empty()) {
        std::fwrite(diagnostics.data(), 1, diagnostics.size(), stdout);
        std::fflush(stdout);
    }
    // Kept even when the version text failed to decode, so the build runs once and its diagnostics
    // are printed once.
    made = result.metadata;
    return result;
}

}  // namespace app
