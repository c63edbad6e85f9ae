/*
 * Feeds literal HTTP/1.x bytes to the response and request parsers and checks the parsed fields,
 * the body framing, the size limits and the errors. Most tests go through readResponse or receive,
 * which wrap the bytes in a TrickleReader so that lines and tokens arrive split over several
 * reads, and bodyText turns the resulting body into comparable text. Both helpers own their input
 * stream, so a body must be in memory before they return. The last tests check how in-memory
 * bodies are handed over and run one full exchange between client and server over a memory pipe.
 */
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "common/plugin/protocol/http/client.hpp"
#include "common/plugin/protocol/http/raw.hpp"
#include "common/plugin/protocol/http/server.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/format.hpp"
#include "tests/support/mem_conn.hpp"

namespace protocol::http {
namespace {

using testsupport::memPipe;

// A reader that hands out its bytes a few at a time, then ends.
class TrickleReader : public base::Reader {
  public:
    // The step caps each read, so a line end or a number can be cut in two and the parser has to
    // carry its state from read to read.
    TrickleReader(std::string bytes, size_t step) : bytes_(std::move(bytes)), step_(step) {}
    base::IoResult Read(std::span<char> buffer) override {
        // The end comes in a read of its own with no bytes, after the last data has been handed
        // out.
        if (pos_ >= bytes_.size()) return {0, base::endOfStream()};
        // The smallest of buffer space, step and remaining bytes wins: 8 bytes with step 3 and a
        // large buffer arrive as 3, 3 and 2.
        size_t n = std::min({buffer.size(), step_, bytes_.size() - pos_});
        std::copy_n(bytes_.data() + pos_, n, buffer.data());
        pos_ += n;
        return {n, {}};
    }

  private:
    std::string bytes_;
    size_t step_;
    size_t pos_ = 0;
};

// A reader that never gives anything and never fails.
class StuckReader : public base::Reader {
  public:
    // Zero bytes without an error is neither progress nor an end, so a loop that waits for one of
    // the two would spin on it.
    base::IoResult Read(std::span<char>) override { return {0, {}}; }
};

// The stream is destroyed on return, while callers read the body afterwards; this works because
// the body no longer depends on the stream by then.
base::Result<std::shared_ptr<Response>> readResponse(std::string bytes, ReadLimits limits = {}) {
    TrickleReader in(std::move(bytes), 3);
    return responseDeserializeRaw(in, limits);
}

// A missing body and a failed read become marker texts, so a plain string comparison tells them
// from an empty body. Reading goes through the shared pointer and uses the body up.
std::string bodyText(const Body& body) {
    if (!body) return "<none>";
    auto all = readAll(*body);
    return all.ok() ? all.value() : "<error " + all.error().message() + ">";
}

TEST(ResponseReader, LengthChunkedAndReadToClose) {
    struct Case {
        const char* name;
        std::string wire;
        int status;
        std::string body;
    };
    // Chunk sizes are hexadecimal: "10" announces 16 bytes, so the chunked case yields 3 + 16 = 19
    // characters, without the extension, the trailer or what follows. In a response, chunked
    // coding wins over a Content-Length; the request parser refuses the same pair. Repeated
    // lengths pass as long as they agree.
    const Case cases[] = {
        {"content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Request-Id: t1\r\n\r\nokEXTRA", 200, "ok"},
        {"read to close", "HTTP/1.1 202 Accepted\r\n\r\nall of this", 202, "all of this"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nX-Trailer: t\r\n\r\nIGNORED",
         200, "abc0123456789abcdef"},
        {"chunked overrides length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"
         "Transfer-Encoding: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         200, "hi"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok"},
        {"no reason phrase", "HTTP/1.1 500\r\nContent-Length: 1\r\n\r\nx", 500, "x"},
        {"HTTP/1.0", "HTTP/1.0 404 Not Found\r\n\r\ngone", 404, "gone"},
        {"identical lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    };
    for (const Case& c : cases) {
        auto r = readResponse(c.wire);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ((*r)->Status, c.status) << c.name;
        EXPECT_EQ(bodyText((*r)->Body), c.body) << c.name;
    }
}

// A null Body stands for "no body". The 200 line shows that a declared length of 0 gives null too,
// not an empty reader.
TEST(ResponseReader, NoBodyStatuses) {
    for (const char* line : {"HTTP/1.1 100 Continue", "HTTP/1.1 204 No Content",
                             "HTTP/1.1 304 Not Modified", "HTTP/1.1 200 OK"}) {
        auto r = readResponse(std::string(line) + "\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(r.ok()) << line;
        EXPECT_EQ((*r)->Body, nullptr) << line;
    }
    // 204 with bytes after it: they are not a body.
    auto r = readResponse("HTTP/1.1 204 No Content\r\n\r\nleftover");
    // Without a length, another status such as 202 would read these bytes up to the close; 204
    // rules a body out first.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->Body, nullptr);
}

TEST(ResponseReader, HeadersAreCanonicalTrimmedAndKeptInOrder) {
    auto r = readResponse(
        "HTTP/1.1 200 OK\r\n"
        "x-request-id:   tx-42 \t\r\n"
        "set-COOKIE: a\r\n"
        "Set-Cookie: b\r\n"
        "content-md5:\r\n"
        "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(r.ok()) << r.error().message();
    const Response& resp = **r;
    // The response parser copies X-Request-Id, already trimmed of blanks and tabs, into
    // TransactionID.
    EXPECT_EQ(resp.TransactionID, "tx-42");
    EXPECT_EQ(resp.Headers.get("X-Request-Id"), "tx-42");
    EXPECT_EQ(*resp.Headers.values("Set-Cookie"), (std::vector<std::string>{"a", "b"}));
    // A field with an empty value is kept as one empty string, which differs from an absent field,
    // for which values returns null.
    EXPECT_EQ(*resp.Headers.values("Content-Md5"), (std::vector<std::string>{""}));
    // Names are made canonical while parsing, not at lookup, so values finds nothing under the
    // lower-case spelling.
    EXPECT_EQ(resp.Headers.values("x-request-id"), nullptr);
}

TEST(ResponseReader, MalformedResponsesAreErrors) {
    // Each entry breaks one rule of the status line, the fields or the framing. The control case
    // passes an explicit length because its NUL would otherwise end the string there. The huge
    // length is above 18446744073709551615, the largest 64-bit value. In "chunk without line end"
    // the size is 2, so the "c" stands where the line end must be.
    const std::pair<const char*, std::string> cases[] = {
        {"empty stream", ""},
        {"ends in status line", "HTTP/1.1 200"},
        {"ends in headers", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab"},
        {"bad version", "HTTP/2.0 200 OK\r\n\r\n"},
        {"lower-case version", "http/1.1 200 OK\r\n\r\n"},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n"},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n"},
        {"status below 100", "HTTP/1.1 099 OK\r\n\r\n"},
        {"no colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n"},
        {"blank before colon", "HTTP/1.1 200 OK\r\nName : v\r\n\r\n"},
        {"folded line", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n"},
        {"control in value", std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 28)},
        {"bare CR in value", "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
        {"conflicting lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"gzip coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"chunk size overflow",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n"},
        {"chunk without line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"},
        {"chunked ends early", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
        {"missing last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"},
    };
    // Any error will do here; the texts are not compared.
    for (const auto& [name, wire] : cases) {
        auto r = readResponse(wire);
        EXPECT_FALSE(r.ok()) << name;
    }
}

TEST(ResponseReader, BoundsHoldAgainstHostilePeers) {
    ReadLimits small{.maxHead = 64, .maxBody = 16};
    EXPECT_FALSE(
        readResponse("HTTP/1.1 200 OK\r\nX: " + std::string(100, 'a') + "\r\n\r\n", small).ok());
    // The head announces 17 bytes and none follow, so this fails as a short body. The size alone
    // would not do it: the next test sends all 17 and gets a response.
    EXPECT_FALSE(readResponse("HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", small).ok());
    // Exactly 16 bytes are still kept, so maxBody is inclusive.
    auto fits = readResponse("HTTP/1.1 200 OK\r\n\r\n" + std::string(16, 'a'), small);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(bodyText((*fits)->Body), std::string(16, 'a'));
}

TEST(ResponseReader, ABodyLongerThanTheBoundIsReadToItsEndAndDropped) {
    const ReadLimits small{.maxHead = 64, .maxBody = 16};
    // One entry for each way to frame a body: up to the close, by length, and chunked with 9 + 9 =
    // 18 bytes, where no single chunk passes the bound of 16 but the sum does.
    const std::string longer[] = {
        "HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'a'),
        "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'a'),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n",
    };
    for (const std::string& wire : longer) {
        auto r = readResponse(wire, small);
        ASSERT_TRUE(r.ok()) << wire << r.error().message();
        EXPECT_EQ((*r)->Status, 200);
        // The status survives but the body is null, so a caller cannot tell a dropped body from an
        // absent one by this field.
        EXPECT_EQ((*r)->Body, nullptr) << wire;
    }
    // Still framed: a body cut short is an error however long it was meant to be.
    EXPECT_FALSE(
        readResponse("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + std::string(20, 'a'), small)
            .ok());
}

// The parser must give up after empty reads that carry no error. If that check were lost, this
// test would hang instead of failing.
TEST(ResponseReader, StuckPeerIsAnError) {
    StuckReader stuck;
    auto r = responseDeserializeRaw(stuck);
    ASSERT_FALSE(r.ok());
}

// Runs one ReceiveRequest over the given bytes, five at a time. The output buffer is needed by the
// constructor and is not examined.
base::Result<std::shared_ptr<Request>> receive(std::string wire,
                                               std::vector<std::shared_ptr<Route>> routes = {},
                                               ReadLimits limits = {}) {
    TrickleReader in(std::move(wire), 5);
    Buffer out;
    serverHTTP server(in, out, limits);
    // Routes are registered just when a test passes some, so the default call also covers a server
    // without a router.
    if (!routes.empty()) server.RegisterRoutes(routes);
    auto r = server.ReceiveRequest();
    // The body stays readable after the exchange ends only while the stream lives; read it
    // here.
    if (r.ok() && (*r)->Body) {
        auto content = readAll(*(*r)->Body);
        (*r)->Body = content.ok() ? bodyOf(content.value()) : nullptr;
    }
    return r;
}

// The second member stays null because these tests look at which route was matched and do not run
// it.
std::shared_ptr<Route> route(std::string path) {
    return std::make_shared<Route>(Route{std::move(path), nullptr});
}

// An empty stream yields endOfStream itself, which lets a caller see that the peer left without
// asking anything. Once a byte has arrived, even just a blank line, the same end is "unexpected
// EOF".
TEST(RequestReader, EndOfStreamBeforeTheFirstByteIsToldApart) {
    auto none = receive("");
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().is(base::endOfStream()));

    for (const char* partial :
         {"POS", "POST /malware/shut", "POST / HTTP/1.1\r\nHost: x\r\n", "\r\n"}) {
        auto r = receive(partial);
        ASSERT_FALSE(r.ok()) << partial;
        EXPECT_FALSE(r.error().is(base::endOfStream())) << partial;
        EXPECT_EQ(r.error().message(), "unexpected EOF") << partial;
    }
}

TEST(RequestReader, RequestFields) {
    auto r = receive(
        "POST /malware/shutdown?x=1 HTTP/1.1\r\n"
        "Host: plugin\r\n"
        "x-request-id: abc\r\n"
        "Content-Length: 4\r\n"
        "\r\n"
        "bodyNEXT");
    ASSERT_TRUE(r.ok()) << r.error().message();
    const Request& req = **r;
    // Path keeps the target as sent, query included; the query is not split into Params either.
    EXPECT_EQ(req.Path, "/malware/shutdown?x=1");
    EXPECT_EQ(req.Headers.get("X-Request-Id"), "abc");
    EXPECT_EQ(req.Headers.get("Host"), "plugin");
    // Unlike the response parser, the request parser leaves TransactionID empty although the
    // header is there.
    EXPECT_EQ(req.TransactionID, "");
    EXPECT_TRUE(req.Params.empty());
    // The length of 4 ends the body before "NEXT", which stays out of it.
    EXPECT_EQ(bodyText(req.Body), "body");
    // No router: nothing is matched.
    EXPECT_EQ(req.Route, nullptr);
    EXPECT_FALSE(req.PathParams.has_value());
}

TEST(RequestReader, ChunkedBodyIsLeftOnTheStream) {
    auto r = receive(
        "PUT /x HTTP/1.1\r\nTransfer-Encoding: "
        "chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n");
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The chunks of 4 and 5 bytes are joined without their size lines.
    EXPECT_EQ(bodyText((*r)->Body), "Wikipedia");

    // A request with neither a length nor chunked coding has no body, whereas a response framed
    // that way is read up to the close.
    auto none = receive("GET /x HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ((*none)->Body, nullptr);
}

TEST(RequestReader, MalformedRequestsAreErrors) {
    // Requests are held to stricter framing than responses: a length together with chunked coding
    // is an error here. The target must start with a slash or be a full URL, and the asterisk goes
    // with OPTIONS alone.
    const std::pair<const char*, std::string> cases[] = {
        {"no version", "POST /x\r\n\r\n"},
        {"double blank", "POST  /x HTTP/1.1\r\n\r\n"},
        {"trailing blank", "POST /x HTTP/1.1 \r\n\r\n"},
        {"bad method", "PO(ST /x HTTP/1.1\r\n\r\n"},
        {"relative target", "POST x HTTP/1.1\r\n\r\n"},
        {"bad escape", "POST /%zz HTTP/1.1\r\n\r\n"},
        {"fragment", "POST /x#y HTTP/1.1\r\n\r\n"},
        {"control in target", "POST /a\x01 HTTP/1.1\r\n\r\n"},
        {"HTTP/2", "POST /x HTTP/2.0\r\n\r\n"},
        {"not HTTP", "POST /x FTP/1.1\r\n\r\n"},
        {"two hosts", "POST /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
        {"length and chunked",
         "POST /x HTTP/1.1\r\nContent-Length: 3\r\n"
         "Transfer-Encoding: chunked\r\n\r\n"},
        {"bad length", "POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
        {"unknown coding", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
        {"field name with blank", "POST /x HTTP/1.1\r\nBad Name: v\r\n\r\n"},
        {"folded line", "POST /x HTTP/1.1\r\nA: b\r\n\tc\r\n\r\n"},
        {"asterisk outside OPTIONS", "POST * HTTP/1.1\r\n\r\n"},
    };
    for (const auto& [name, wire] : cases) {
        auto r = receive(wire);
        ASSERT_FALSE(r.ok()) << name;
        // A malformed request must not look like endOfStream, which stands for a peer that sent
        // nothing.
        EXPECT_FALSE(r.error().is(base::endOfStream())) << name;
    }
}

TEST(RequestReader, ErrorTextsEscapePeerBytes) {
    auto r = receive("GET /x HTTP/1.1\r\nBad\x1b[31mName\x07: v\r\n\r\n");
    ASSERT_FALSE(r.ok());
    std::string text = r.error().message();
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and fail the
    // comparison.
    for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << base::quote(text);
    EXPECT_NE(text.find("\\x1b"), std::string::npos) << text;

    auto line = receive("GARBAGE\r\nInjected: line\r\n");
    ASSERT_FALSE(line.ok());
    // The message quotes the offending line alone, so the line after it cannot get into the error
    // text.
    EXPECT_EQ(line.error().message(), "malformed HTTP request: \"GARBAGE\"");
}

TEST(RequestReader, HeadLimitCoversLineAndFields) {
    // The limit covers the whole head. With 70 letters it is 17 bytes of request line, 75 of field
    // and 2 of blank line, 94 in all, and passes; with 90 letters it is 114 and fails.
    ReadLimits limits{.maxHead = 100};
    EXPECT_TRUE(
        receive("GET /x HTTP/1.1\r\nA: " + std::string(70, 'a') + "\r\n\r\n", {}, limits).ok());
    auto longField =
        receive("GET /x HTTP/1.1\r\nA: " + std::string(90, 'a') + "\r\n\r\n", {}, limits);
    ASSERT_FALSE(longField.ok());
    EXPECT_EQ(longField.error().message(), "message head too large");
    std::string many = "GET /x HTTP/1.1\r\n";
    // Fifty fields of 6 bytes make 300: each is short, but the sum counts.
    for (int i = 0; i < 50; ++i) many += "A: 1\r\n";
    EXPECT_FALSE(receive(many + "\r\n", {}, limits).ok());
    EXPECT_FALSE(receive("GET /" + std::string(200, 'a') + " HTTP/1.1\r\n\r\n", {}, limits).ok());
}

// Matching uses the decoded path without query or host, respects case and ignores the method. %2F
// therefore counts as a slash. "shutdown%20" decodes to a name with a trailing blank, which misses
// the literal route and falls to {name}. A trailing or doubled slash matches neither pattern.
TEST(RequestReader, RoutesMatchTheDecodedPathAnyMethod) {
    auto shutdown = route("/malware/shutdown");
    auto other = route("/malware/{name}");
    struct Case {
        std::string requestLine;
        std::shared_ptr<Route> want;
    };
    const Case cases[] = {
        {"POST /malware/shutdown HTTP/1.1", shutdown},
        {"POST /malware/shutdown?x=1 HTTP/1.1", shutdown},
        {"POST /malware%2Fshutdown HTTP/1.1", shutdown},
        {"GET /malware/shutdown HTTP/1.1", shutdown},
        {"DELETE /malware/shutdown HTTP/1.0", shutdown},
        {"POST http://plugin/malware/shutdown?y HTTP/1.1", shutdown},
        {"POST /malware/shutdown/ HTTP/1.1", nullptr},
        {"POST /Malware/shutdown HTTP/1.1", nullptr},
        {"POST /malware/shutdown%20 HTTP/1.1", other},
        {"POST /malware//shutdown HTTP/1.1", nullptr},
        {"OPTIONS * HTTP/1.1", nullptr},
    };
    for (const Case& c : cases) {
        auto r = receive(c.requestLine + "\r\n\r\n", {shutdown, other});
        // An unmatched path is not a parse error; the request comes back with a null Route.
        ASSERT_TRUE(r.ok()) << c.requestLine << ": " << r.error().message();
        EXPECT_EQ((*r)->Route, c.want) << c.requestLine;
        // A matched route sets PathParams even when its pattern has no variables, so has_value
        // tells matched from unmatched.
        EXPECT_EQ((*r)->PathParams.has_value(), c.want != nullptr) << c.requestLine;
    }
    auto withVar = receive("GET /malware/shutdown%20 HTTP/1.1\r\n\r\n", {shutdown, other});
    ASSERT_TRUE(withVar.ok());
    // The variable holds the decoded text, while Path below keeps the escape.
    EXPECT_EQ(*(*withVar)->PathParams, (std::map<std::string, std::string>{{"name", "shutdown "}}));
    EXPECT_EQ((*withVar)->Path, "/malware/shutdown%20");
}

TEST(RequestReader, OnlyTheFirstRequestOfAStreamIsRead) {
    auto [client, server] = memPipe();
    client->writeText(
        "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nX"
        "POST /b HTTP/1.1\r\n\r\n");
    // One connection serves as both input and output of the server.
    serverHTTP s(*server, *server);
    auto r = s.ReceiveRequest();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->Path, "/a");
}

// A body already in memory is handed on, not copied through a buffer: the request's bytes
// reach the request being written without a copy on the way.
TEST(Body, BytesInMemoryAreTakenWholeOnce) {
    // The length matters: 1000 characters lie on the heap, so moving the string keeps their
    // address. A very short string may be stored inside the object and would change address even
    // when moved.
    std::string content(1000, 'x');
    const char* bytes = content.data();
    BytesReader whole(std::move(content));
    auto all = readAll(whole);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->data(), bytes);
    // The first readAll took everything; a second one gives an empty string, not an error.
    EXPECT_EQ(readAll(whole).value(), "");

    BytesReader part("abcdef");
    char two[2];
    ASSERT_EQ(part.Read(two).count, 2u);
    // After a partial Read, readAll returns just the rest.
    EXPECT_EQ(readAll(part).value(), "cdef");
    BytesReader over("abc");
    // Three bytes against a limit of 2 give an error, not a shortened result.
    auto tooLong = readAll(over, 2);
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error(), errBodyTooLarge());
}

TEST(ClientExchange, RequestThenResponseOverAStream) {
    auto [client, server] = memPipe();
    // The agent needs its own thread because each side waits for the other: it blocks for the
    // request, then the client blocks for the answer. The capture gives the thread its own copy of
    // the handle.
    std::thread agent([server = server] {
        serverHTTP s(*server, *server);
        auto req = s.ReceiveRequest();
        ASSERT_TRUE(req.ok()) << req.error().message();
        EXPECT_EQ(bodyText((*req)->Body), "{\"event\":1}");
        EXPECT_EQ((*req)->Headers.get("User-Agent"), "longRunningPlugin");
        server->writeText("HTTP/1.1 200 OK\r\nX-Request-Id: tx\r\nContent-Length: 2\r\n\r\nok");
        std::ignore = server->Close();
    });
    clientHTTP c(*client, *client);
    Request req;
    req.Path = "/malware/data";
    req.Headers.set("User-Agent", "longRunningPlugin");
    req.Body = bodyOf("{\"event\":1}");
    ASSERT_FALSE(c.SendRequest(req));
    auto resp = c.ReceiveResponse();
    // Joined before the next ASSERT, which leaves the test on failure; destroying a thread that is
    // still joinable ends the process.
    agent.join();
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ((*resp)->Status, 200);
    EXPECT_EQ((*resp)->TransactionID, "tx");
    EXPECT_EQ(bodyText((*resp)->Body), "ok");
}

}  // namespace
}  // namespace protocol::http
