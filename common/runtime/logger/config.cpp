#include "common/runtime/logger/config.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/runtime/base/format.hpp"
#include "common/runtime/base/json_writer.hpp"
#include "common/runtime/util/util.hpp"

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

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty() || dir == ".") return file;
    if (isSeparator(dir.back())) return dir + file;
    return dir + kPathSeparator + file;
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
    // A never-set level or destination has no JSON form of its own.
    auto orNull = [](std::string_view json) { return json.empty() ? "null" : json; };
    std::string out;
    base::JsonWriter w(out);
    w.beginObject().member("name", Name).member("filename", FileName);
    w.key("maxsize").integer(MaxSize).key("maxage").integer(MaxAge);
    w.key("maxbackups").integer(MaxBackups);
    w.member("servicename", ServiceName).member("serviceversion", ServiceVersion);
    w.member("serviceowner", ServiceOwner).member("commitid", CommitSHA);
    w.member("buildnumber", BuildNumber).member("buildversion", BuildVersion);
    w.member("environment", CurrentEnvironment).member("filler", Filler);
    w.rawMember("logLevel", orNull(LogLevel.MarshalJSON()));
    w.rawMember("destination", orNull(Destination.MarshalJSON()));
    w.member("format", LogFormat).key("RelativeCallDepth").integer(RelativeCallDepth);
    w.endObject();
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
