/*
 * Turns log content into three forms: members added one by one to an ObjectEncoder, a plain JSON
 * text, and a readable line. The EncodeObject methods and the marshalJSON overloads list their
 * members separately, and their key spellings and nesting differ in places, so a new field has to
 * be added to each form on its own. Value sits below them and picks a rendering by the type it
 * holds. structureLogData starts a record by joining message, data and the identifiers found in
 * the context, and the result can then go through any of the three forms.
 */
#include "common/runtime/logger/entity.hpp"

#include <tuple>

#include "common/contextutil/context.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/json/text.hpp"
#include "common/runtime/json/writer.hpp"

namespace logger {

namespace {

using Escape = json::Escape;

// Plain JSON forms leave empty texts out.
void textIfAny(json::Writer& w, std::string_view key, std::string_view value) {
    if (!value.empty()) w.member(key, value);
}

// A plain JSON object of the texts that are not empty, in the order given.
std::string textObject(std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
    std::string out;
    // The writer appends into `out`, so `out` is complete only after endObject. With Id empty and
    // Message "x" the result holds Message alone; with every text empty it is an empty object.
    json::Writer w(out);
    w.beginObject();
    for (const auto& [key, value] : texts) textIfAny(w, key, value);
    w.endObject();
    return out;
}

}  // namespace

// Visits the held alternative and encodes it. The escape choice reaches only the text branch: a
// custom value's MarshalJSON takes no such argument, so its output is the same for both settings.
base::Result<std::string> Value::json(bool htmlEscape) const {
    const Escape escape = htmlEscape ? Escape::Html : Escape::Record;
    return std::visit(
        [escape](const auto& v) -> base::Result<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::string("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                std::string out;
                // A double that appendFloat turns down becomes an error naming the value, and
                // whatever is in `out` is dropped.
                if (!json::appendFloat(out, v)) {
                    return base::newError(base::format("unsupported value: %v", v));
                }
                return out;
            } else if constexpr (std::is_same_v<T, std::string>) {
                std::string out;
                json::appendString(out, v, escape);
                return out;
            } else {
                // A Custom alternative may hold a null pointer, which is encoded like an empty
                // Value instead of being dereferenced.
                if (!v) return std::string("null");
                return v->MarshalJSON();
            }
        },
        v_);
}

// Unlike json, this cannot report an error: texts come back unquoted and unescaped, and both an
// empty Value and a null custom pointer give "<nil>".
std::string Value::String() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "<nil>";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, Custom>) {
                return v ? v->String() : "<nil>";
            } else {
                return base::format("%v", v);
            }
        },
        v_);
}

// Null for every built-in type, for a null custom pointer and for a custom value without an object
// form; callers then fall back to the reflected encoding. The pointer comes from the custom value,
// so use it while this Value is alive.
const ObjectMarshaler* Value::objectForm() const {
    const Custom* custom = std::get_if<Custom>(&v_);
    return custom && *custom ? (*custom)->objectForm() : nullptr;
}

base::Error Error::EncodeObject(ObjectEncoder& enc) const {
    if (!ID.empty()) enc.AddString("ID", ID);
    if (!Message.empty()) enc.AddString("Message", Message);
    if (!Type.empty()) enc.AddString("Type", Type);
    if (!StackTrace.empty()) enc.AddString("StackTrace", StackTrace);
    return {};
}

// Date is written even when it was never set, while empty texts and a zero Duration are left out.
// The level text goes out under the key "Type".
base::Error Event::EncodeObject(ObjectEncoder& enc) const {
    enc.AddTime("Date", Date);
    if (!Source.empty()) enc.AddString("Source", Source);
    if (!LogLevel.empty()) enc.AddString("Type", LogLevel);
    if (!Message.empty()) enc.AddString("Message", Message);
    if (!ID.empty()) enc.AddString("Id", ID);
    if (!Description.empty()) enc.AddString("Description", Description);
    if (Duration != 0) enc.AddInt64("Duration", Duration);
    // A value without a JSON form is left out; the rest of the record is still written.
    if (Error) std::ignore = enc.AddObject("Error", ObjectOf(*Error));
    // Entries are added beside the event's own members, not nested under "Data" as marshalJSON
    // does, and come in key order because Data is a std::map. The object form is preferred when
    // the value has one.
    for (const auto& [key, value] : Data) {
        if (const ObjectMarshaler* object = value.objectForm()) {
            std::ignore = enc.AddObject(key, *object);
        } else {
            std::ignore = enc.AddReflected(key, value);
        }
    }
    if (Audit) {
        if (const ObjectMarshaler* object = Audit->objectForm()) {
            std::ignore = enc.AddObject("Audit", *object);
        } else {
            // AddReflected takes a Value, so the shared pointer is wrapped as a custom one; the
            // audit object itself is not copied.
            std::ignore = enc.AddReflected("Audit", Value(Audit));
        }
    }
    return {};
}

base::Error Resource::EncodeObject(ObjectEncoder& enc) const {
    // The table points at the members instead of copying them, and its order is the order of
    // output. These keys end in "Id", where marshalJSON for the same struct writes "ID".
    const std::pair<std::string_view, const std::string*> members[] = {
        {"ClientId", &ClientID},
        {"PartnerId", &PartnerID},
        {"CorrelationId", &CorrelationID},
        {"UserId", &UserID},
        {"CompanyId", &CompanyID},
        {"SiteId", &SiteID},
        {"AgentId", &AgentID},
        {"EndpointId", &EndpointID},
        {"RequestId", &RequestID},
        {"ClientAddress", &ClientAddress},
    };
    for (const auto& [key, value] : members) {
        if (!value->empty()) enc.AddString(key, *value);
    }
    return {};
}

base::Error Service::EncodeObject(ObjectEncoder& enc) const {
    const std::pair<std::string_view, const std::string*> members[] = {
        {"Name", &Name},
        {"Version", &Version},
        {"Owner", &Owner},
        {"BuildNumber", &BuildNumber},
        {"CommitId", &CommitSHA},
        {"BuildVersion", &BuildVersion},
        {"Environment", &Environment},
    };
    for (const auto& [key, value] : members) {
        if (!value->empty()) enc.AddString(key, *value);
    }
    return {};
}

base::Error Host::EncodeObject(ObjectEncoder& enc) const {
    if (!Name.empty()) enc.AddString("HostName", Name);
    return {};
}

base::Error LogContent::EncodeObject(ObjectEncoder& enc) const {
    // Both parts are written whatever became of the other.
    base::Error eventErr = enc.AddObject("Event", ObjectOf(Event));
    // Runs before either error is looked at; when both parts fail, the event's error is the one
    // returned.
    base::Error resourceErr = enc.AddObject("Resource", ObjectOf(Resource));
    return eventErr ? eventErr : resourceErr;
}

// The identifier's key is "Id" here but "ID" in Error::EncodeObject. No path returns an error,
// which lets the event form call value() on the result unchecked.
base::Result<std::string> marshalJSON(const Error& e) {
    return textObject(
        {{"Id", e.ID}, {"Message", e.Message}, {"Type", e.Type}, {"StackTrace", e.StackTrace}});
}

// Builds the event in one pass and gives up at the first Data or Audit value that cannot be
// encoded, returning no partial text. Event::EncodeObject instead skips such a value and carries
// on.
base::Result<std::string> marshalJSON(const Event& e) {
    std::string out;
    json::Writer w(out);
    w.beginObject().key("Date").time(e.Date);
    textIfAny(w, "Source", e.Source);
    textIfAny(w, "Type", e.LogLevel);
    textIfAny(w, "Message", e.Message);
    textIfAny(w, "Id", e.ID);
    textIfAny(w, "Description", e.Description);
    if (e.Duration != 0) w.key("Duration").integer(e.Duration);
    if (e.Error) w.rawMember("Error", marshalJSON(*e.Error).value());
    // An empty map leaves out the "Data" key altogether instead of writing an empty object.
    if (!e.Data.empty()) {
        w.key("Data").beginObject();
        for (const auto& [key, value] : e.Data) {
            auto json = value.json(true);
            // The error names the failing key and wraps the cause, so one bad entry can be found
            // among many.
            if (!json) return base::errorf("json: error encoding Data[%q]: %w", key, json.error());
            w.rawMember(key, json.value());
        }
        w.endObject();
    }
    if (e.Audit) {
        auto json = e.Audit->MarshalJSON();
        if (!json) return base::errorf("json: error encoding Audit: %w", json.error());
        w.rawMember("Audit", json.value());
    }
    w.endObject();
    return out;
}

std::string marshalJSON(const Resource& r) {
    return textObject({{"ClientID", r.ClientID},
                       {"PartnerID", r.PartnerID},
                       {"CorrelationID", r.CorrelationID},
                       {"RequestID", r.RequestID},
                       {"ClientAddress", r.ClientAddress},
                       {"UserID", r.UserID},
                       {"CompanyID", r.CompanyID},
                       {"SiteID", r.SiteID},
                       {"AgentID", r.AgentID},
                       {"EndpointID", r.EndpointID}});
}

std::string marshalJSON(const Service& s) {
    return textObject({{"Name", s.Name},
                       {"Version", s.Version},
                       {"Owner", s.Owner},
                       {"BuildNumber", s.BuildNumber},
                       {"CommitId", s.CommitSHA},
                       {"BuildVersion", s.BuildVersion},
                       {"Environment", s.Environment}});
}

std::string marshalJSON(const Host& h) {
    return textObject({{"HostName", h.Name}});
}

base::Result<std::string> marshalJSON(const LogContent& c) {
    auto event = marshalJSON(c.Event);
    // Checked before anything is written, so a failed event yields its error and no half-built
    // object.
    if (!event) return event.error();
    std::string out;
    json::Writer w(out);
    w.beginObject().rawMember("Event", event.value());
    w.rawMember("Resource", marshalJSON(c.Resource)).endObject();
    return out;
}

// Cannot fail, since each value is rendered through String(). Empty fields keep their label, and
// texts are copied without escaping, so a line break in a message stays in the output.
std::string plainText(const LogContent& c) {
    const Event& e = c.Event;
    std::string out = "{Event:{Date:" + base::formatReadable(e.Date);
    out += " Source:" + e.Source;
    out += " LogLevel:" + e.LogLevel;
    out += " Message:" + e.Message;
    out += " ID:" + e.ID;
    out += " Description:" + e.Description;
    out += " Duration:" + std::to_string(e.Duration);
    if (e.Error) {
        out += " Error:{ID:" + e.Error->ID + " Message:" + e.Error->Message +
               " Type:" + e.Error->Type + " StackTrace:" + e.Error->StackTrace + "}";
    } else {
        out += " Error:<nil>";
    }
    out += " Data:map[";
    bool first = true;
    for (const auto& [key, value] : e.Data) {
        // The space goes before each entry but the first: entries a = "x" and b = "y" give
        // "map[a:x b:y]".
        if (!first) out += ' ';
        first = false;
        out += key + ":" + value.String();
    }
    out += "] Audit:";
    out += e.Audit ? e.Audit->String() : std::string("<nil>");
    const Resource& r = c.Resource;
    // The first brace closes the event; the two at the end close the resource and the whole
    // content.
    out += "} Resource:{ClientID:" + r.ClientID + " PartnerID:" + r.PartnerID +
           " CorrelationID:" + r.CorrelationID + " RequestID:" + r.RequestID +
           " ClientAddress:" + r.ClientAddress + " UserID:" + r.UserID +
           " CompanyID:" + r.CompanyID + " SiteID:" + r.SiteID + " AgentID:" + r.AgentID +
           " EndpointID:" + r.EndpointID + "}}";
    return out;
}

Resource getResourceFromContext(const base::Context* ctx, std::string_view transaction) {
    Resource r;
    if (ctx == nullptr) {
        r.CorrelationID = std::string(transaction);
        return r;
    }
    // Works on a copy, so filling in the transaction below leaves the context's stored data
    // unchanged. A context that holds no data leaves the copy at its defaults.
    contextutil::contextData data;
    if (const contextutil::contextData* stored = contextutil::getContextData(*ctx)) {
        data = *stored;
    }
    // The context's own identifier wins: stored "A" with argument "B" gives correlation "A", while
    // an empty stored one gives "B".
    if (data.TransactionID.empty()) data.TransactionID = std::string(transaction);
    r.ClientID = data.ClientID;
    r.PartnerID = data.PartnerID;
    r.CorrelationID = data.TransactionID;
    r.RequestID = data.RequestID;
    r.ClientAddress = data.ClientAddress;
    r.UserID = data.UserID;
    r.CompanyID = data.CompanyID;
    r.SiteID = data.SiteID;
    r.AgentID = data.AgentID;
    r.EndpointID = data.EndpointID;
    return r;
}

// Fills only message, data and resource; date, level, source and the other event fields keep their
// defaults for the caller to set. The map is copied, so the content does not depend on the
// caller's map afterwards, and a null pointer leaves Data empty.
LogContent structureLogData(std::string message, const std::map<std::string, Value>* data,
                            const base::Context* ctx, std::string_view transaction) {
    LogContent content;
    content.Event.Message = std::move(message);
    if (data) content.Event.Data = *data;
    content.Resource = getResourceFromContext(ctx, transaction);
    return content;
}

}  // namespace logger
