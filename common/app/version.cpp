#include "common/app/version.hpp"

#include "common/app/detail/json_text.hpp"
#include "common/runtime/base/format.hpp"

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
    auto member = [&out](std::string_view key, bool first) {
        if (!first) out += ',';
        appendJSONString(out, key);
        out += ':';
    };
    auto time = [&out](const base::Timestamp& t) {
        out += '"';
        base::appendRFC3339Nano(out, t);
        out += '"';
    };
    out += '{';
    member("name", true);
    appendJSONString(out, v.Name);
    member("file_version", false);
    appendJSONString(out, v.FileVersion);
    member("product_version", false);
    appendJSONString(out, v.ProductVersion);
    member("lastModifiedOn", false);
    time(v.LastModifiedOn);
    member("build_sha", false);
    appendJSONString(out, v.BuildSHA);
    member("compiled_on", false);
    time(v.CompiledOn);
    member("running_since", false);
    time(v.RunningSince);
    out += '}';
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
    if (r.count != text.size()) return base::newError("short write");
    return {};
}

}  // namespace app
