#include "common/app/metadata.hpp"

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/runtime/base/format.hpp"
#include "common/runtime/util/json_decode.hpp"

namespace app {
namespace {

namespace json = util::json;

// "2006-01-02T15:04:05.999999999Z07:00", the form the record's times are written in.
bool parseRFC3339(std::string_view s, base::Timestamp& out) {
    auto digits = [&s](size_t at, size_t n, int& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, month) ||
        s[7] != '-' || !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' ||
        !digits(17, 2, second)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    size_t i = 19;
    int32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        size_t n = 0;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
            if (n < 9) nanos = nanos * 10 + (s[i] - '0');
        }
        if (n == 0) return false;
        for (; n < 9; ++n) nanos *= 10;
    }
    int32_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else {
        int oh, om;
        if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(i + 1, 2, oh) ||
            s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59) {
            return false;
        }
        offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        i += 6;
    }
    if (i != s.size()) return false;
    out.unixSeconds =
        base::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    out.nanos = nanos;
    out.offsetSeconds = offset;
    return true;
}

base::Error decodeTime(std::string_view raw, base::Timestamp& out) {
    const json::Kind kind = json::kindOf(raw);
    if (kind == json::Kind::Null) return {};
    if (kind != json::Kind::String) {
        return base::newError("Time.UnmarshalJSON: input is not a JSON string");
    }
    const std::string text = json::stringValue(raw);
    if (!parseRFC3339(text, out)) {
        return base::errorf("parsing time %q: not an RFC 3339 time", text);
    }
    return {};
}

std::vector<json::Field> versionFields(SymanticVersion& v) {
    auto num = [](int64_t& target) {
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
        return [&fields, type](json::Decoder& d, std::string_view raw, const std::string& path) {
            return json::decodeObject(d, raw, fields, path, type);
        };
    };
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
        m->CompiledOn = base::localTimestamp(now);
    }
    m->RunningSince = base::localTimestamp(now);
    m->BuildSHA = std::string(commitSHA);
    base::Error err = decodeVersionInfo(versionInfo, *m);
    return {m, err};
}

}  // namespace detail

MetadataResult GetMetadata() {
    static std::mutex mutex;
    static std::shared_ptr<const Metadata> made;
    std::lock_guard lock(mutex);
    if (made) return {made, {}};
    std::string diagnostics;
    MetadataResult result = detail::buildMetadata(VersionInfo, BuildCommitSHA, CompiledOn,
                                                  base::Clock::now(), diagnostics);
    if (!diagnostics.empty()) {
        std::fwrite(diagnostics.data(), 1, diagnostics.size(), stdout);
        std::fflush(stdout);
    }
    made = result.metadata;
    return result;
}

}  // namespace app
