#pragma once

#include <string>

#include "common/app/metadata.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"
#include "platform/base/result.hpp"

namespace app {

// The record the "Version" command prints.
struct Version {
    std::string Name;                // "name"
    std::string FileVersion;         // "file_version"
    std::string ProductVersion;      // "product_version"
    base::Timestamp LastModifiedOn;  // "lastModifiedOn": never filled, the zero time
    std::string BuildSHA;            // "build_sha"
    base::Timestamp CompiledOn;      // "compiled_on"
    base::Timestamp RunningSince;    // "running_since"
};

base::Result<Version> CreateVersion();

// Writes the version record as one compact JSON object, no line end, in one write.
base::Error WriteVersion(base::Writer& writer);

namespace detail {

Version versionOf(const Metadata& metadata);
// The compact JSON text of the record.
std::string versionJSON(const Version& version);

}  // namespace detail
}  // namespace app
