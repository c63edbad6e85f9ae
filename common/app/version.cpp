#include "common/app/version.hpp"

#include "common/runtime/base/json_text.hpp"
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
        base::appendJSONString(out, key, base::JsonEscape::Html);
        out += ':';
    };
    auto time = [&out](const base::Timestamp& t) {
        out += '"';
        base::appendRFC3339Nano(out, t);
        out += '"';
    };
    out += '{';
    member("name", true);
    base::appendJSONString(out, v.Name, base::JsonEscape::Html);
    member("file_version", false);
    base::appendJSONString(out, v.FileVersion, base::JsonEscape::Html);
    member("product_version", false);
    base::appendJSONString(out, v.ProductVersion, base::JsonEscape::Html);
    member("lastModifiedOn", false);
    time(v.LastModifiedOn);
    member("build_sha", false);
    base::appendJSONString(out, v.BuildSHA, base::JsonEscape::Html);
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
