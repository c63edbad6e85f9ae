/*
 * Supplies defaults for a logger's settings and converts them to and from JSON. Most accessors
 * replace an unset value by its default and store it, so a MarshalJSON after them shows the
 * filled-in value; logLevel() and calldepth() only compute. Reading runs over a table of fields
 * whose decoders write straight into the Config, so members already applied stay applied even when
 * an error is returned.
 */
#include "common/runtime/logger/config.hpp"

#include <charconv>
#include <cstdint>

#include "common/runtime/base/format.hpp"
#include "common/runtime/json/reader.hpp"
#include "common/runtime/json/writer.hpp"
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

// An empty directory or "." gives the bare file name, and a directory that already ends in a
// separator gets no second one.
std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty() || dir == ".") return file;
    if (sys::isPathSeparator(dir.back())) return dir + file;
    return dir + sys::pathSeparator() + file;
}

// The kind names of this decoder's messages.
const char* kindText(json::Kind kind) {
    return kind == json::Kind::Bool ? "boolean" : json::kindName(kind);
}

// A whole JSON integer; one beyond an int is cut down to its low bits, as it always was.
bool parseInt(std::string_view raw, int& out) {
    const char* end = raw.data() + raw.size();
    int64_t value = 0;
    std::from_chars_result r = std::from_chars(raw.data(), end, value);
    // A positive number above the int64_t range is read again as unsigned and keeps its bits:
    // 18446744073709551615 becomes -1. Beyond 64 bits, or below the int64_t range, the read fails.
    if (r.ec == std::errc::result_out_of_range && raw.front() != '-') {
        uint64_t large = 0;
        r = std::from_chars(raw.data(), end, large);
        value = static_cast<int64_t>(large);
    }
    // The whole text must be used up: 1.5 and 1e3 are valid JSON numbers, but reading stops at the
    // '.' or the 'e', so they are refused and `out` stays as it was.
    if (r.ec != std::errc() || r.ptr != end) return false;
    // With a 32-bit int, 4294967297 is stored as 1.
    out = static_cast<int>(value);
    return true;
}

// What a level or destination name is matched against: a string in quotes, escapes resolved;
// any other value as it stands (it never matches a name).
std::string namedForm(std::string_view raw) {
    if (json::kindOf(raw) != json::Kind::String) return std::string(raw);
    // The quotes go back on because the destination constants hold theirs as part of the name.
    return '"' + json::stringValue(raw) + '"';
}

// The first member of the wrong type; the rest of the document is still applied.
struct FirstMismatch {
    base::Error error;

    void note(json::Kind got, std::string_view key, std::string_view type) {
        if (error) return;
        error = base::errorf("cannot unmarshal %s into logger config field %s of type %s",
                             kindText(got), key, type);
    }
};

// The decoder keeps references to `field` and `first`, so both must outlive the decoding. It
// reports a wrong type through `first` and returns no error, since a returned one would stop the
// members after it from being applied.
json::Field textField(std::string_view key, std::string& field, FirstMismatch& first) {
    return {key, [key, &field, &first](json::Decoder&, std::string_view raw, const std::string&) {
                const json::Kind got = json::kindOf(raw);
                if (got == json::Kind::String) {
                    field = json::stringValue(raw);
                } else if (got != json::Kind::Null) {
                    first.note(got, key, "string");
                }
                return base::Error{};
            }};
}

json::Field intField(std::string_view key, int& field, FirstMismatch& first) {
    return {key, [key, &field, &first](json::Decoder&, std::string_view raw, const std::string&) {
                const json::Kind got = json::kindOf(raw);
                if (got == json::Kind::Null) return base::Error{};
                // A number that parseInt refuses, such as 1.5, is noted like a wrong type and
                // leaves the field unchanged.
                if (got != json::Kind::Number || !parseInt(raw, field)) first.note(got, key, "int");
                return base::Error{};
            }};
}

// Level and destination read their names themselves and fall back on anything else.
template <class Named>
json::Field namedField(std::string_view key, Named& field) {
    // Null gets no special treatment here, unlike in the text and int fields: a null destination
    // becomes FILE.
    return {key, [&field](json::Decoder&, std::string_view raw, const std::string&) {
                return field.UnmarshalJSON(namedForm(raw));
            }};
}

}  // namespace

// Compares with the quotes included and does not fail. MEMORY is not among the candidates, so a
// config written with it reads back as FILE.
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

// Zero and negative values both count as unset, here and in the two accessors below.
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

// A level without a name counts as unset and reads as INFO, but the member itself is not changed.
LogLevel Config::logLevel() const {
    return LogLevel.name.empty() ? INFO : LogLevel;
}

// Only a positive RelativeCallDepth adds to the base: text records with 2 give 5 + 2 = 7, while -1
// leaves 5.
int Config::calldepth() const {
    int depth = jsonFormat() ? kJSONCallDepth : kTextCallDepth;
    if (RelativeCallDepth > 0) depth += RelativeCallDepth;
    return depth;
}

// Once worked out, the path is kept, so a later change of Name does not move the file.
const std::string& Config::fileName() {
    if (!FileName.empty()) return FileName;
    // Called for its side effect: an empty Name becomes the program's name, which then compares
    // equal below and adds no suffix.
    name();
    const std::string program = util::programName();
    std::string base = program;
    // Program "svc" with the Name "My App" gives svc-MyApp.log.
    if (Name != program) {
        base += '-';
        for (char c : Name) {
            if (c != ' ') base += c;
        }
    }
    FileName = joinPath(util::programDirectory(), base + ".log");
    return FileName;
}

// A destination that was never set has order 0 and is replaced; MEMORY passes as valid through its
// order 2.
Destination Config::destination() {
    if (!Destination.valid()) Destination = FILE;
    return Destination;
}

// Writes the members as stored, without filling in defaults, so unset numbers appear as 0 and
// unset texts as empty strings.
std::string Config::MarshalJSON() const {
    // A never-set level or destination has no JSON form of its own.
    auto orNull = [](std::string_view json) { return json.empty() ? "null" : json; };
    std::string out;
    json::Writer w(out);
    w.beginObject().member("name", Name).member("filename", FileName);
    w.key("maxsize").integer(MaxSize).key("maxage").integer(MaxAge);
    w.key("maxbackups").integer(MaxBackups);
    w.member("servicename", ServiceName).member("serviceversion", ServiceVersion);
    w.member("serviceowner", ServiceOwner).member("commitid", CommitSHA);
    w.member("buildnumber", BuildNumber).member("buildversion", BuildVersion);
    w.member("environment", CurrentEnvironment).member("filler", Filler);
    w.rawMember("logLevel", orNull(LogLevel.MarshalJSON()));
    // The view that orNull returns points into the temporary string from MarshalJSON, which lives
    // until the end of this statement; kept in a variable, the view would dangle.
    w.rawMember("destination", orNull(Destination.MarshalJSON()));
    w.member("format", LogFormat).key("RelativeCallDepth").integer(RelativeCallDepth);
    w.endObject();
    return out;
}

base::Error Config::UnmarshalJSON(std::string_view raw) {
    // Comes first because documentValue and kindOf expect checked text; the reader's own error is
    // replaced by one fixed message.
    if (json::checkDocument(raw)) return base::newError("invalid JSON for logger config");
    raw = json::documentValue(raw);
    const json::Kind kind = json::kindOf(raw);
    if (kind == json::Kind::Null) return {};
    if (kind != json::Kind::Object) {
        return base::errorf("cannot unmarshal %s into logger config", kindText(kind));
    }
    FirstMismatch first;
    const json::Field fields[] = {
        textField("name", Name, first),
        textField("filename", FileName, first),
        intField("maxsize", MaxSize, first),
        intField("maxage", MaxAge, first),
        intField("maxbackups", MaxBackups, first),
        textField("servicename", ServiceName, first),
        textField("serviceversion", ServiceVersion, first),
        textField("serviceowner", ServiceOwner, first),
        textField("commitid", CommitSHA, first),
        textField("buildnumber", BuildNumber, first),
        textField("buildversion", BuildVersion, first),
        textField("environment", CurrentEnvironment, first),
        textField("filler", Filler, first),
        namedField("logLevel", LogLevel),
        namedField("destination", Destination),
        textField("format", LogFormat, first),
        intField("RelativeCallDepth", RelativeCallDepth, first),
    };
    json::Decoder decoder;
    // An error returned by a field's own UnmarshalJSON ends the decoding and wins over a mismatch
    // noted earlier.
    if (auto err = json::decodeObject(decoder, raw, fields, "Config", "Config")) return err;
    return first.error;
}

}  // namespace logger
