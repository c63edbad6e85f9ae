#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/runtime/base/time_text.hpp"
#include "platform/base/error.hpp"

namespace app {

// Build-time texts, set by the build (empty when it gives none): the version description as
// JSON, the source revision and the build time in RFC 1123 form with a numeric zone.
extern std::string_view VersionInfo;
extern std::string_view BuildCommitSHA;
extern std::string_view CompiledOn;

struct SymanticVersion {
    int64_t Major = 0;
    int64_t Minor = 0;
    int64_t Patch = 0;
    int64_t Build = 0;

    // "1.0.64.0"
    std::string String() const;
    friend bool operator==(const SymanticVersion&, const SymanticVersion&) = default;
};

struct FixedFileInfo {
    SymanticVersion FileVersion;
    SymanticVersion ProductVersion;
    std::string FileType;
};

struct StringFileInfo {
    std::string Description;
    std::string Copyright;
    std::string Filename;
    std::string ProductVersion;
    std::string ProductName;
};

// The version and build facts of the running process.
struct Metadata {
    app::FixedFileInfo FixedFileInfo;
    app::StringFileInfo StringFileInfo;
    base::Timestamp RunningSince;
    base::Timestamp CompiledOn;
    std::string BuildSHA;
};

// Not a Result: the metadata is usable even when its version text did not decode.
struct MetadataResult {
    std::shared_ptr<const Metadata> metadata;  // always set
    base::Error err;  // a version text that did not decode, first call only
};

// The process's metadata, made on the first call from the build-time texts.
MetadataResult GetMetadata();

namespace detail {

// Builds a metadata record from the given texts at `now`. A build time that does not parse
// is replaced by `now` and its parse error (with a line end) is appended to `diagnostics`.
// The record is filled as far as the version text allows, also when it fails to decode.
MetadataResult buildMetadata(std::string_view versionInfo, std::string_view commitSHA,
                             std::string_view compiledOn, base::Time now, std::string& diagnostics);

}  // namespace detail
}  // namespace app
