#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/runtime/base/context.hpp"
#include "common/runtime/base/time_text.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"

namespace logger {

class ObjectMarshaler;
class Value;

// What a JSON record offers a structured object to write its members with.
class ObjectEncoder {
  public:
    virtual ~ObjectEncoder() = default;
    virtual void AddString(std::string_view key, std::string_view value) = 0;
    virtual void AddInt64(std::string_view key, int64_t value) = 0;
    virtual void AddTime(std::string_view key, const base::Timestamp& value) = 0;
    virtual base::Error AddObject(std::string_view key, const ObjectMarshaler& value) = 0;
    // The value's JSON encoding; when it has none, nothing is written and the error returned.
    virtual base::Error AddReflected(std::string_view key, const Value& value) = 0;
};

// A record that writes itself as a JSON object.
class ObjectMarshaler {
  public:
    virtual ~ObjectMarshaler() = default;
    virtual base::Error EncodeObject(ObjectEncoder& encoder) const = 0;
};

// A caller-defined value inside event data or an audit record.
class AnyValue {
  public:
    virtual ~AnyValue() = default;
    // The plain JSON form, or an error when the value has none.
    virtual base::Result<std::string> MarshalJSON() const = 0;
    // The object form, when the value can write itself as an object.
    virtual const ObjectMarshaler* objectForm() const { return nullptr; }
    // One readable line with field names, used when there is no JSON form.
    virtual std::string String() const = 0;
};

// Any value an event can carry: nothing, a boolean, a number, a text, or a caller-defined one.
class Value {
  public:
    using Custom = std::shared_ptr<const AnyValue>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(v) {}
    template <std::signed_integral T>
    Value(T v) : v_(static_cast<int64_t>(v)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Value(T v) : v_(static_cast<uint64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v ? v : "")) {}
    Value(Custom v) : v_(std::move(v)) {}

    bool empty() const { return std::holds_alternative<std::monostate>(v_); }
    // The JSON encoding; `escape` is the HTML-safe form of a general JSON writer.
    base::Result<std::string> json(bool htmlEscape) const;
    // The plain rendering (%v).
    std::string String() const;
    const ObjectMarshaler* objectForm() const;

  private:
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Custom> v_;
};

// Lends a record's EncodeObject to an encoder that takes any ObjectMarshaler.
template <class T>
class ObjectOf final : public ObjectMarshaler {
  public:
    explicit ObjectOf(const T& value) : value_(value) {}
    base::Error EncodeObject(ObjectEncoder& encoder) const override {
        return value_.EncodeObject(encoder);
    }

  private:
    const T& value_;
};

struct Error {
    std::string ID;
    std::string Message;
    std::string Type;
    std::string StackTrace;

    base::Error EncodeObject(ObjectEncoder& encoder) const;
};

struct Event {
    base::Timestamp Date;
    std::string Source;
    std::string LogLevel;
    std::string Message;
    std::string ID;
    std::string Description;
    int64_t Duration = 0;
    std::shared_ptr<const logger::Error> Error;
    std::map<std::string, Value> Data;
    std::shared_ptr<const AnyValue> Audit;

    base::Error EncodeObject(ObjectEncoder& encoder) const;
};

struct Resource {
    std::string ClientID;
    std::string PartnerID;
    std::string CorrelationID;
    std::string RequestID;
    std::string ClientAddress;
    std::string UserID;
    std::string CompanyID;
    std::string SiteID;
    std::string AgentID;
    std::string EndpointID;

    base::Error EncodeObject(ObjectEncoder& encoder) const;
};

struct Service {
    std::string Name;
    std::string Version;
    std::string Owner;
    std::string BuildNumber;
    std::string CommitSHA;
    std::string BuildVersion;
    std::string Environment;

    base::Error EncodeObject(ObjectEncoder& encoder) const;
};

struct Host {
    std::string Name;

    base::Error EncodeObject(ObjectEncoder& encoder) const;
};

struct LogContent {
    logger::Event Event;
    logger::Resource Resource;

    base::Error EncodeObject(ObjectEncoder& encoder) const;
};

// Plain JSON forms: HTML-safe escaping, empty members left out (nested records never).
base::Result<std::string> marshalJSON(const Error& e);
base::Result<std::string> marshalJSON(const Event& e);
std::string marshalJSON(const Resource& r);
std::string marshalJSON(const Service& s);
std::string marshalJSON(const Host& h);
base::Result<std::string> marshalJSON(const LogContent& c);
// One line with field names, for content that has no JSON form.
std::string plainText(const LogContent& c);

// The resource identifiers of a record: from the context's contextData when there is a
// context (its TransactionID filled from `transaction` when empty), else the transaction
// alone as correlation identifier.
Resource getResourceFromContext(const base::Context* ctx, std::string_view transaction);
LogContent structureLogData(std::string message, const std::map<std::string, Value>* data,
                            const base::Context* ctx, std::string_view transaction);

}  // namespace logger
