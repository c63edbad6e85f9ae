#include "common/runtime/logger/config.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/runtime/base/format.hpp"
#include "common/runtime/base/json_text.hpp"
#include "common/runtime/util/util.hpp"
#include "platform/system/path.hpp"

namespace logger {

namespace detail {
std::string trimUpper(std::string_view raw);  // level.cpp
}

namespace {

constexpr int kDefaultMaxSize = 20;
constexpr int kDefaultMaxAge = 30;
constexpr int kDefaultMaxBackups = 5;
constexpr int kTextCallDepth = 5;
constexpr int kJSONCallDepth = 3;

std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty() || dir == ".") return file;
    if (sys::isPathSeparator(dir.back())) return dir + file;
    return dir + sys::pathSeparator() + file;
}

}  // namespace

base::Error Destination::UnmarshalJSON(std::string_view raw) {
    const std::string text = detail::trimUpper(raw);
    for (const Destination& d : {FILE, STDOUT, STDERR, DISCARD}) {
        if (text == d.value) {
            *this = d;
            return {};
        }
    }
    *this = FILE;
    return {};
}

const std::string& Config::name() {
    if (Name.empty()) Name = util::programName();
    return Name;
}

const std::string& Config::serviceName() {
    if (ServiceName.empty()) ServiceName = util::programName();
    return ServiceName;
}

const std::string& Config::filler() {
    if (Filler.empty()) Filler = "-";
    return Filler;
}

int Config::maxSize() {
    if (MaxSize <= 0) MaxSize = kDefaultMaxSize;
    return MaxSize;
}

int Config::maxAge() {
    if (MaxAge <= 0) MaxAge = kDefaultMaxAge;
    return MaxAge;
}

int Config::maxBackups() {
    if (MaxBackups <= 0) MaxBackups = kDefaultMaxBackups;
    return MaxBackups;
}

LogLevel Config::logLevel() const { return LogLevel.name.empty() ? INFO : LogLevel; }

int Config::calldepth() const {
    int depth = jsonFormat() ? kJSONCallDepth : kTextCallDepth;
    if (RelativeCallDepth > 0) depth += RelativeCallDepth;
    return depth;
}

const std::string& Config::fileName() {
    if (!FileName.empty()) return FileName;
    name();
    const std::string program = util::programName();
    std::string base = program;
    if (Name != program) {
        base += '-';
        for (char c : Name) {
            if (c != ' ') base += c;
        }
    }
    FileName = joinPath(util::programDirectory(), base + ".log");
    return FileName;
}

Destination Config::destination() {
    if (!Destination.valid()) Destination = FILE;
    return Destination;
}

std::string Config::MarshalJSON() const {
    std::string out = "{";
    auto text = [&out](std::string_view key, const std::string& value) {
        base::appendJSONString(out, key, base::JsonEscape::Html);
        out += ':';
        base::appendJSONString(out, value, base::JsonEscape::Html);
        out += ',';
    };
    auto number = [&out](std::string_view key, int value) {
        base::appendJSONString(out, key, base::JsonEscape::Html);
        out += ':';
        out += std::to_string(value);
        out += ',';
    };
    auto raw = [&out](std::string_view key, std::string_view value) {
        base::appendJSONString(out, key, base::JsonEscape::Html);
        out += ':';
        // A never-set level or destination has no JSON form of its own.
        out += value.empty() ? std::string_view("null") : value;
        out += ',';
    };
    text("name", Name);
    text("filename", FileName);
    number("maxsize", MaxSize);
    number("maxage", MaxAge);
    number("maxbackups", MaxBackups);
    text("servicename", ServiceName);
    text("serviceversion", ServiceVersion);
    text("serviceowner", ServiceOwner);
    text("commitid", CommitSHA);
    text("buildnumber", BuildNumber);
    text("buildversion", BuildVersion);
    text("environment", CurrentEnvironment);
    text("filler", Filler);
    raw("logLevel", LogLevel.MarshalJSON());
    raw("destination", Destination.MarshalJSON());
    text("format", LogFormat);
    number("RelativeCallDepth", RelativeCallDepth);
    out.back() = '}';
    return out;
}

base::Error Config::UnmarshalJSON(std::string_view raw) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(raw, nullptr, false);
    if (doc.is_discarded()) return base::newError("invalid JSON for logger config");
    if (doc.is_null()) return {};
    if (!doc.is_object()) {
        return base::errorf("cannot unmarshal %s into logger config", doc.type_name());
    }

    struct TextField {
        std::string_view key;
        std::string* field;
    };
    struct IntField {
        std::string_view key;
        int* field;
    };
    const TextField texts[] = {
        {"name", &Name},
        {"filename", &FileName},
        {"servicename", &ServiceName},
        {"serviceversion", &ServiceVersion},
        {"serviceowner", &ServiceOwner},
        {"commitid", &CommitSHA},
        {"buildnumber", &BuildNumber},
        {"buildversion", &BuildVersion},
        {"environment", &CurrentEnvironment},
        {"filler", &Filler},
        {"format", &LogFormat},
    };
    const IntField ints[] = {
        {"maxsize", &MaxSize},
        {"maxage", &MaxAge},
        {"maxbackups", &MaxBackups},
        {"RelativeCallDepth", &RelativeCallDepth},
    };
    auto same = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
    };

    base::Error first;
    auto mismatch = [&first](const nlohmann::ordered_json& value, std::string_view key,
                             std::string_view type) {
        if (!first) {
            first = base::errorf("cannot unmarshal %s into logger config field %s of type %s",
                                 value.type_name(), key, type);
        }
    };
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        const nlohmann::ordered_json& value = it.value();
        if (same(key, "logLevel")) {
            LogLevel.UnmarshalJSON(value.dump());
            continue;
        }
        if (same(key, "destination")) {
            Destination.UnmarshalJSON(value.dump());
            continue;
        }
        bool done = false;
        for (const TextField& f : texts) {
            if (!same(key, f.key)) continue;
            done = true;
            if (value.is_string()) {
                *f.field = value.get<std::string>();
            } else if (!value.is_null()) {
                mismatch(value, f.key, "string");
            }
        }
        if (done) continue;
        for (const IntField& f : ints) {
            if (!same(key, f.key)) continue;
            if (value.is_number_integer()) {
                *f.field = value.get<int>();
            } else if (!value.is_null()) {
                mismatch(value, f.key, "int");
            }
        }
    }
    return first;
}

}  // namespace logger
