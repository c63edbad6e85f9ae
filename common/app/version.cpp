/*
 * Turns the process's metadata into the version record and its JSON text. WriteVersion gets the
 * record from CreateVersion and builds the whole text in memory before it calls the writer, so a
 * metadata error leaves the output untouched.
 */
#include "common/app/version.hpp"

#include "common/runtime/base/format.hpp"
#include "common/runtime/json/writer.hpp"

namespace app {
namespace detail {

Version versionOf(const Metadata& m) {
    Version v;
    v.Name = m.StringFileInfo.Filename;
    v.FileVersion = m.FixedFileInfo.FileVersion.String();
    v.ProductVersion = m.StringFileInfo.ProductVersion;
    v.BuildSHA = m.BuildSHA;
    v.CompiledOn = m.CompiledOn;
    v.RunningSince = m.RunningSince;
    return v;
}

std::string versionJSON(const Version& v) {
    std::string out;
    json::Writer w(out);
    w.beginObject().member("name", v.Name).member("file_version", v.FileVersion);
    w.member("product_version", v.ProductVersion).key("lastModifiedOn").time(v.LastModifiedOn);
    w.member("build_sha", v.BuildSHA).key("compiled_on").time(v.CompiledOn);
    w.key("running_since").time(v.RunningSince).endObject();
    return out;
}

}  // namespace detail

base::Result<Version> CreateVersion() {
    MetadataResult m = GetMetadata();
    if (m.err) return m.err;
    return detail::versionOf(*m.metadata);
}

base::Error WriteVersion(base::Writer& writer) {
    auto version = CreateVersion();
    if (!version.ok()) return version.error();
    const std::string text = detail::versionJSON(version.value());
    const base::IoResult r = writer.Write(text);
    if (r.err) return r.err;
    // There is no retry for the rest, so a partial write without an error of its own must become
    // one here.
    if (r.count != text.size()) return base::newError("short write");
    return {};
}

}  // namespace app
