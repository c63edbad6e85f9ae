/*
 * Exercises the response side of the plugin protocol: exact header lists, the success and error
 * builders, SetError's rewriting of an existing response, and base64 encoding. A body is a reader,
 * not a string, so the tests turn it into text with one helper before they compare it. Headers are
 * mostly compared as a whole map, which catches an extra entry as well as a missing one.
 */
#include "common/plugin/protocol/model.hpp"

#include <gtest/gtest.h>

#include "common/plugin/protocol/detail/base64.hpp"
#include "common/plugin/protocol/headers.hpp"

namespace protocol {
namespace {

std::string drain(const Body& body) {
    if (!body) return "<none>";
    auto all = readAll(*body);
    EXPECT_TRUE(all.ok()) << all.error().message();
    return all.ok() ? all.value() : "";
}

// A body that fails after giving some bytes.
class FailingReader : public base::Reader {
  public:
    // The first call delivers "ab" without an error and the next one delivers nothing but the
    // error, so the consumer already holds data when the failure arrives. The buffer must have
    // room for two chars.
    base::IoResult Read(std::span<char> buffer) override {
        if (given_) return {0, base::newError("disk on fire")};
        given_ = true;
        buffer[0] = 'a';
        buffer[1] = 'b';
        return {2, {}};
    }

  private:
    bool given_ = false;
};

TEST(Headers, SetReplacesTheWholeListAddAppends) {
    Headers h;
    h.add("X-A", "1");
    h.add("X-A", "2");
    EXPECT_EQ(*h.values("X-A"), (std::vector<std::string>{"1", "2"}));
    h.set("X-A", "3");
    EXPECT_EQ(*h.values("X-A"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(h.get("X-A"), "3");
    // Keys are compared exactly, case included.
    EXPECT_EQ(h.values("x-a"), nullptr);
    EXPECT_EQ(h.get("x-a"), "");
}

TEST(CreateSuccessResponse, ShutdownAnswer) {
    auto r = CreateSuccessResponse("STOP NOW", "", "", 200, "tx-1");
    EXPECT_EQ(r->Status, 200);
    EXPECT_EQ(r->Headers, (Headers{{"Content-Type", {"text/json"}}, {"X-Request-Id", {"tx-1"}}}));
    // The id passed in ends up in the X-Request-Id header only; the response's own field stays
    // empty.
    EXPECT_EQ(r->TransactionID, "");
    EXPECT_EQ(drain(r->Body), "STOP NOW");
}

TEST(CreateSuccessResponse, WritesOnlyTheHeadersGiven) {
    // With every optional argument empty, even X-Request-Id is left out and Content-Type stands
    // alone.
    auto bare = CreateSuccessResponse("", "", "", 201, "");
    EXPECT_EQ(bare->Headers, (Headers{{"Content-Type", {"text/json"}}}));
    EXPECT_EQ(bare->Status, 201);

    auto full = CreateSuccessResponse("{}", "/broker", "true", 200, "tx");
    EXPECT_EQ(full->Headers, (Headers{{"Content-Type", {"text/json"}},
                                      {"Velmora-Plugin-Broker-Path", {"/broker"}},
                                      {"Velmora-Plugin-Persist-Data", {"true"}},
                                      {"X-Request-Id", {"tx"}}}));
}

TEST(CreateErrorResponse, NotFound) {
    auto r = CreateErrorResponse(404, "", base::newError("ErrInvalidPluginPath"));
    EXPECT_EQ(r->Status, 404);
    // The error text is used twice, as the header value and as the body. The empty broker path
    // adds no header.
    EXPECT_EQ(r->Headers, (Headers{{"Content-Type", {"text/plain"}},
                                   {"Velmora-Plugin-Error-Code", {"ErrInvalidPluginPath"}}}));
    EXPECT_EQ(drain(r->Body), "ErrInvalidPluginPath");
    EXPECT_EQ(r->TransactionID, "");
}

TEST(CreateErrorResponse, WithBrokerPath) {
    auto r = CreateErrorResponse(500, "/b", base::newError("x"));
    EXPECT_EQ(r->Headers.get("Velmora-Plugin-Broker-Path"), "/b");
    EXPECT_EQ(drain(r->Body), "x");
}

TEST(SetError, KeepsTheFormerBodyInBase64) {
    Response r;
    r.Body = bodyOf("abc");
    r.Headers.set("Content-Type", "text/json");
    r.SetError(500, base::newError("boom"));
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Headers.get("Content-Type"), "text/plain");
    // A count of one shows that "text/json" was replaced, not joined by a second value.
    EXPECT_EQ(r.Headers.values("Content-Type")->size(), 1u);
    EXPECT_EQ(r.Headers.get("Velmora-Plugin-Error-Code"), "boom");
    // "abc" is exactly one three-byte group, so it becomes the four characters "YWJj" with no
    // padding.
    EXPECT_EQ(drain(r.Body), "boom\nContent (Base64 Encoded):\nYWJj");
}

TEST(SetError, WrappedErrorUsesTheWholeChainText) {
    Response r;
    r.SetError(500, base::wrapError("handler: bad", base::newError("bad")));
    EXPECT_EQ(r.Headers.get("Velmora-Plugin-Error-Code"), "handler: bad");
    // There was no former body, so the "Content" section is absent and the error text stands
    // alone.
    EXPECT_EQ(drain(r.Body), "handler: bad");
}

TEST(SetError, ReadErrorOfTheFormerBodyKeepsWhatWasRead) {
    Response r;
    r.Body = std::make_shared<FailingReader>();
    r.SetError(500, base::newError("boom"));
    // "YWI=" is "ab", the two bytes delivered before the failure. The read error itself leaves no
    // trace in the text.
    EXPECT_EQ(drain(r.Body), "boom\nContent (Base64 Encoded):\nYWI=");
}

TEST(Base64, StandardAlphabetAndPadding) {
    // RFC 4648 test vectors, plus bytes that use "+" and "/".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(detail::base64Encode(in), want) << in;

    // Fed in pieces, the groups still line up.
    std::string out;
    detail::Base64Encoder enc(out);
    // Pieces of 2, 2 and 1 bytes cut across the three-byte groups: "fo" plus the "o" of "ob" makes
    // "Zm9v", and the left-over "b" joins "a". The finish call is what turns that last pair into
    // "YmE=".
    enc.write("fo");
    enc.write("ob");
    enc.write("a");
    enc.finish();
    EXPECT_EQ(out, "Zm9vYmE=");
}

}  // namespace
}  // namespace protocol
