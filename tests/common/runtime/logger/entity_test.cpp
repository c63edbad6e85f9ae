/*
 * Compares the two JSON forms of log records. The object form is what a structured record embeds,
 * and objectForm gets it by encoding a record through a JSON backend and cutting out the member;
 * marshalJSON gives the plain form. They can differ in key spelling, member order, escaping and
 * the place of event data. Further tests cover how a resource is filled from a context or a
 * transaction id.
 */
#include "common/runtime/logger/entity.hpp"

#include <gtest/gtest.h>

#include "common/contextutil/context.hpp"
#include "common/runtime/logger/detail/json_backend.hpp"
#include "common/runtime/logger/detail/std_stream.hpp"
#include "common/runtime/logger/logger.hpp"

namespace logger {
namespace {

// The object form of a record, as a JSON record would carry it under "X".
template <class T>
std::string objectForm(const T& record) {
    // The field list passed to encode holds only a pointer to this wrapper, so it must live until
    // that call has returned.
    const ObjectOf<T> object(record);
    Config c;
    c.LogFormat = "JSON";
    auto backend =
        detail::Backend::withWriter(std::make_shared<detail::DiscardWriter>(), GetBackendConfig(c));
    std::string entry = backend->encode(BackendLevel::Info, "", base::Timestamp{}, {"a/b.cpp", 3},
                                        {{"X", &object}});
    const std::string prefix = "{\"Caller\":\"a/b.cpp:3\",\"X\":";
    EXPECT_TRUE(entry.starts_with(prefix)) << entry;
    EXPECT_TRUE(entry.ends_with("}\n")) << entry;
    // The 2 stands for the closing brace of the record and its newline. An empty record gives an
    // entry of 30 characters: the prefix takes 26, and 30 - 26 - 2 leaves the 2 of {}.
    return entry.substr(prefix.size(), entry.size() - prefix.size() - 2);
}

TEST(EntityTest, ResourceOrdersAndKeysDifferBetweenForms) {
    Resource r;
    r.RequestID = "req";
    r.UserID = "user";
    EXPECT_EQ(objectForm(r), R"({"UserId":"user","RequestId":"req"})");
    EXPECT_EQ(marshalJSON(r), R"({"RequestID":"req","UserID":"user"})");

    // The numbers follow the declaration order of the fields. The plain form keeps that order,
    // while the object form moves RequestId and ClientAddress, 4 and 5, to the end.
    const Resource all{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    EXPECT_EQ(objectForm(all),
              R"({"ClientId":"1","PartnerId":"2","CorrelationId":"3","UserId":"6",)"
              R"("CompanyId":"7","SiteId":"8","AgentId":"9","EndpointId":"10",)"
              R"("RequestId":"4","ClientAddress":"5"})");
    EXPECT_EQ(marshalJSON(all),
              R"({"ClientID":"1","PartnerID":"2","CorrelationID":"3","RequestID":"4",)"
              R"("ClientAddress":"5","UserID":"6","CompanyID":"7","SiteID":"8",)"
              R"("AgentID":"9","EndpointID":"10"})");
    EXPECT_EQ(objectForm(Resource{}), "{}");
    EXPECT_EQ(marshalJSON(Resource{}), "{}");
}

TEST(EntityTest, ErrorIdKeyDiffersBetweenForms) {
    // The empty third field is left out of both forms.
    const Error e{"E42", "m", "", "s"};
    EXPECT_EQ(objectForm(e), R"({"ID":"E42","Message":"m","StackTrace":"s"})");
    EXPECT_EQ(marshalJSON(e).value(), R"({"Id":"E42","Message":"m","StackTrace":"s"})");
}

TEST(EntityTest, EventWritesDateAlwaysAndLeavesOutEmptyMembers) {
    Event e;
    // An unset date is still written, as year 1, while empty strings, a zero duration and a
    // missing error are left out.
    EXPECT_EQ(objectForm(e), R"({"Date":"0001-01-01T00:00:00Z"})");
    EXPECT_EQ(marshalJSON(e).value(), R"({"Date":"0001-01-01T00:00:00Z"})");

    Event full;
    full.Date = base::Timestamp{1672887845, 7000, 0};
    full.Source = "src";
    full.LogLevel = "INFO";
    full.Message = "<m>";
    full.ID = "id";
    full.Description = "d";
    full.Duration = -5;
    full.Error = std::make_shared<Error>(Error{"", "boom", "", ""});
    // In the object form the entries of Data become members of the event itself, here n beside
    // Error; the plain form nests them under Data.
    full.Data = {{"n", Value(1.5)}};
    EXPECT_EQ(objectForm(full),
              R"({"Date":"2023-01-05T03:04:05.000007Z","Source":"src","Type":"INFO",)"
              R"("Message":"<m>","Id":"id","Description":"d","Duration":-5,)"
              R"("Error":{"Message":"boom"},"n":1.5})");
    EXPECT_EQ(marshalJSON(full).value(),
              R"({"Date":"2023-01-05T03:04:05.000007Z","Source":"src","Type":"INFO",)"
              R"("Message":"\u003cm\u003e","Id":"id","Description":"d","Duration":-5,)"
              R"("Error":{"Message":"boom"},"Data":{"n":1.5}})");
}

TEST(EntityTest, ServiceHostAndContentForms) {
    const Service s{"n", "", "o", "b", "c", "", "e"};
    EXPECT_EQ(objectForm(s),
              R"({"Name":"n","Owner":"o","BuildNumber":"b","CommitId":"c","Environment":"e"})");
    EXPECT_EQ(marshalJSON(s),
              R"({"Name":"n","Owner":"o","BuildNumber":"b","CommitId":"c","Environment":"e"})");
    EXPECT_EQ(objectForm(Host{"ws01"}), R"({"HostName":"ws01"})");
    EXPECT_EQ(marshalJSON(Host{}), "{}");

    LogContent c;
    // The nested resource follows the form around it, so its key is CorrelationId in one and
    // CorrelationID in the other.
    c.Resource.CorrelationID = "tx";
    EXPECT_EQ(objectForm(c),
              R"({"Event":{"Date":"0001-01-01T00:00:00Z"},"Resource":{"CorrelationId":"tx"}})");
    EXPECT_EQ(marshalJSON(c).value(),
              R"({"Event":{"Date":"0001-01-01T00:00:00Z"},"Resource":{"CorrelationID":"tx"}})");
}

TEST(EntityTest, ValuesWithoutJsonFormFailThePlainFormAndAreLeftOutOfTheObjectForm) {
    Event e;
    // NaN has no JSON form. The object form skips that entry and keeps ok, while the plain form
    // fails as a whole, and the failure carries up to the enclosing LogContent. plainText can
    // still render both entries.
    e.Data = {{"bad", Value(std::numeric_limits<double>::quiet_NaN())}, {"ok", Value("x")}};
    EXPECT_FALSE(marshalJSON(e).ok());
    EXPECT_EQ(objectForm(e), R"({"Date":"0001-01-01T00:00:00Z","ok":"x"})");
    LogContent c;
    c.Event = e;
    EXPECT_FALSE(marshalJSON(c).ok());
    EXPECT_NE(plainText(c).find("Data:map[bad:NaN ok:x]"), std::string::npos) << plainText(c);
}

TEST(EntityTest, ResourceFromContextOrTransaction) {
    EXPECT_EQ(marshalJSON(getResourceFromContext(nullptr, "tx")), R"({"CorrelationID":"tx"})");
    const base::Context empty = base::Context::background();
    EXPECT_EQ(marshalJSON(getResourceFromContext(&empty, "tx")), R"({"CorrelationID":"tx"})");
    EXPECT_EQ(marshalJSON(getResourceFromContext(&empty, "")), "{}");

    contextutil::contextData d;
    d.PartnerID = "p";
    d.VendorID = "v";
    d.ProductID = "pr";
    d.UserID = "u";
    d.CompanyID = "c";
    d.SiteID = "s";
    d.EndpointID = "e";
    d.AgentID = "a";
    d.ClientID = "cl";
    d.RequestID = "r";
    d.ClientAddress = "addr";
    const base::Context ctx = contextutil::withContextData(empty, d);
    // The context has no TransactionID yet, so the passed id becomes the CorrelationID; once the
    // context has its own, that one wins. VendorID and ProductID do not appear in the result.
    EXPECT_EQ(marshalJSON(getResourceFromContext(&ctx, "fallback")),
              R"({"ClientID":"cl","PartnerID":"p","CorrelationID":"fallback","RequestID":"r",)"
              R"("ClientAddress":"addr","UserID":"u","CompanyID":"c","SiteID":"s",)"
              R"("AgentID":"a","EndpointID":"e"})");
    d.TransactionID = "own";
    const base::Context own = contextutil::withContextData(empty, d);
    EXPECT_EQ(getResourceFromContext(&own, "fallback").CorrelationID, "own");

    const std::map<std::string, Value> data = {{"k", Value(2)}};
    LogContent content = structureLogData("msg", &data, nullptr, "tx");
    EXPECT_EQ(content.Event.Message, "msg");
    EXPECT_EQ(content.Event.Data.size(), 1u);
    EXPECT_EQ(content.Resource.CorrelationID, "tx");
    EXPECT_TRUE(content.Event.LogLevel.empty());
}

TEST(EntityTest, RecordStringsEscapeOnlyWhatJsonNeeds) {
    // Both forms escape quotes, backslashes and control characters and replace the invalid last
    // byte; only the plain form also escapes the angle brackets and the ampersand.
    const Host h{"a\"b\\c\n\t\x01<&>\xff"};
    EXPECT_EQ(objectForm(h), R"({"HostName":"a\"b\\c\n\t\u0001<&>\ufffd"})");
    EXPECT_EQ(marshalJSON(h), R"({"HostName":"a\"b\\c\n\t\u0001\u003c\u0026\u003e\ufffd"})");
}

}  // namespace
}  // namespace logger
