/*
 * Checks the exact bytes that the client writes for a request and the server side writes for a
 * response, and how those bytes are split into writes. A memory pipe records each write, and
 * joined puts the pieces together where the split does not matter. FailingWriter and FailingBody
 * inject errors at a chosen write or on reading the body, to show what has gone out by then.
 * Responses follow two paths: a byte stream gets the whole answer in one write, while a stream
 * that keeps write boundaries gets it piece by piece.
 */
#include <gtest/gtest.h>

#include "common/plugin/protocol/http/client.hpp"
#include "common/plugin/protocol/http/raw.hpp"
#include "common/plugin/protocol/http/server.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/format.hpp"
#include "tests/support/mem_conn.hpp"

namespace protocol::http {
namespace {

using testsupport::memPipe;

// Drops the write boundaries, so a comparison of content does not depend on how the bytes were
// split.
std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

// A writer that fails from the n-th write on; a message stream when `boundaries` is set.
class FailingWriter : public base::Writer {
  public:
    // Writes are counted from 1: failAt 1 refuses the very first write, and a number above the
    // writes needed makes it a plain recorder.
    explicit FailingWriter(int failAt, bool boundaries = false)
        : failAt_(failAt), boundaries_(boundaries) {}
    base::IoResult Write(std::span<const char> b) override {
        // The refused call is counted too, so calls_ equals failAt when the caller stops at the
        // first error.
        if (++calls_ >= failAt_) return {0, base::newError("pipe gone")};
        written_.append(b.data(), b.size());
        pieces_.emplace_back(b.data(), b.size());
        return {b.size(), {}};
    }
    // The response writer asks this to choose between one joined write and separate pieces.
    bool keepsWriteBoundaries() const override { return boundaries_; }
    std::string written_;
    std::vector<std::string> pieces_;
    int calls_ = 0;

  private:
    int failAt_;
    bool boundaries_;
};

// Fails on the first read without giving a byte, so there is never a partial body.
class FailingBody : public base::Reader {
  public:
    base::IoResult Read(std::span<char>) override { return {0, base::newError("no body")}; }
};

Request eventRequest(std::string body) {
    Request r;
    r.Path = "/malware/data";
    // Inserted out of order on purpose: the wire order is by name.
    r.Headers.set("X-Request-Id", "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    r.Headers.set("Velmora-Plugin-Persist-Data", "true");
    r.Headers.set("User-Agent", "longRunningPlugin");
    r.Headers.set("Velmora-Plugin-Broker-Path", "/broker/data");
    r.Body = bodyOf(std::move(body));
    return r;
}

TEST(RequestWriter, EventRequestBytes) {
    auto [a, b] = memPipe();
    clientHTTP client(*a, *a);
    Request req = eventRequest(R"({"x":1})");
    ASSERT_FALSE(client.SendRequest(req));
    // Host is empty because the path names no host. User-Agent and Content-Length have fixed
    // places after it; the remaining fields follow sorted by name. The length of 7 is counted from
    // the body {"x":1}.
    EXPECT_EQ(joined(a->writes()),
              "POST /malware/data HTTP/1.1\r\n"
              "Host: \r\n"
              "User-Agent: longRunningPlugin\r\n"
              "Content-Length: 7\r\n"
              "Velmora-Plugin-Broker-Path: /broker/data\r\n"
              "Velmora-Plugin-Persist-Data: true\r\n"
              "X-Request-Id: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\r\n"
              "\r\n"
              R"({"x":1})");
    // A small request reaches the stream in one write.
    EXPECT_EQ(a->writes().size(), 1u);
}

TEST(RequestWriter, HeaderLines) {
    struct Case {
        const char* name;
        Headers headers;
        std::string want;  // the lines after Content-Length
    };
    // CR and LF each turn into one blank, hence the two blanks in "one  two"; a value can thus not
    // begin a header line of its own. The caller's Content-Length of 99 is ignored in favour of
    // the real length, 1.
    const Case cases[] = {
        {"value line breaks become blanks and ends are trimmed",
         {{"X-A", {" \tone\r\ntwo\n "}}},
         "X-A: one  two\r\n"},
        {"several values, one line each, in order", {{"X-A", {"2", "1"}}}, "X-A: 2\r\nX-A: 1\r\n"},
        {"bytewise order: upper case before lower case",
         {{"b", {"1"}}, {"B", {"2"}}, {"A-z", {"3"}}},
         "A-z: 3\r\nB: 2\r\nb: 1\r\n"},
        {"fixed and framing names are skipped, invalid names dropped",
         {{"Host", {"h"}},
          {"Content-Length", {"99"}},
          {"Transfer-Encoding", {"chunked"}},
          {"Trailer", {"x"}},
          {"Bad Name", {"1"}},
          {"Bad:Name", {"1"}},
          {"", {"1"}},
          {"Ok", {"1"}}},
         "Ok: 1\r\n"},
    };
    for (const Case& c : cases) {
        auto [a, b] = memPipe();
        clientHTTP client(*a, *a);
        Request req;
        req.Path = "/p";
        req.Headers = c.headers;
        req.Body = bodyOf("z");
        ASSERT_FALSE(client.SendRequest(req)) << c.name;
        EXPECT_EQ(joined(a->writes()),
                  "POST /p HTTP/1.1\r\nHost: \r\nContent-Length: 1\r\n" + c.want + "\r\nz")
            << c.name;
    }
}

TEST(RequestWriter, UserAgentLine) {
    // The first value is used and further ones are dropped. An empty value leaves the line out,
    // just like a missing header.
    const std::pair<Headers, std::string> cases[] = {
        {{{"User-Agent", {"longRunningPlugin", "second"}}}, "User-Agent: longRunningPlugin\r\n"},
        {{{"User-Agent", {""}}}, ""},
        {{}, ""},
    };
    for (const auto& [headers, line] : cases) {
        auto [a, b] = memPipe();
        clientHTTP client(*a, *a);
        Request req;
        req.Path = "/p";
        req.Headers = headers;
        req.Body = bodyOf("z");
        ASSERT_FALSE(client.SendRequest(req));
        EXPECT_EQ(joined(a->writes()),
                  "POST /p HTTP/1.1\r\nHost: \r\n" + line + "Content-Length: 1\r\n\r\nz");
    }
}

TEST(RequestWriter, TargetsAndHosts) {
    struct Case {
        std::string path;
        std::string target;  // empty: an error
        std::string host;
    };
    // A blank is escaped, but existing escapes such as %2F stay as they are and are not encoded
    // twice. A fragment is cut off, and a full URL is split into host and target, with "/" for an
    // empty path. Line breaks are refused, not escaped.
    const Case cases[] = {
        {"/malware/data", "/malware/data", ""},
        {"/a b/c?q=1 2", "/a%20b/c?q=1%202", ""},
        {"/a%2Fb?x=%41", "/a%2Fb?x=%41", ""},
        {"/p#frag", "/p", ""},
        {"http://agent:8080/in?x=1", "/in?x=1", "agent:8080"},
        {"http://agent", "/", "agent"},
        {"", "", ""},
        {"relative/path", "", ""},
        {"/bad\r\nX-Injected: 1", "", ""},
        {"/bad%zz", "", ""},
    };
    for (const Case& c : cases) {
        auto [a, b] = memPipe();
        clientHTTP client(*a, *a);
        Request req;
        req.Path = c.path;
        req.Body = bodyOf("z");
        base::Error err = client.SendRequest(req);
        if (c.target.empty()) {
            EXPECT_TRUE(err) << base::quote(c.path);
            // The target is checked before any output, so a refused path leaves the stream
            // untouched.
            EXPECT_TRUE(a->writes().empty()) << base::quote(c.path);
            continue;
        }
        ASSERT_FALSE(err) << c.path << ": " << err.message();
        EXPECT_EQ(joined(a->writes()), "POST " + c.target + " HTTP/1.1\r\nHost: " + c.host +
                                           "\r\nContent-Length: 1\r\n\r\nz")
            << c.path;
    }
}

TEST(RequestWriter, LargeRequestGoesOutInWritesOf4096) {
    auto [a, b] = memPipe();
    clientHTTP client(*a, *a);
    Request req;
    req.Path = "/p";
    std::string body(10000, 'x');
    req.Body = bodyOf(body);
    ASSERT_FALSE(client.SendRequest(req));
    auto writes = a->writes();
    // The head takes 18 + 8 + 23 + 2 = 51 bytes, which makes 10051 with the body: two full writes
    // of 4096 and a last one of 1859.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 4096u);
    EXPECT_EQ(writes[1].size(), 4096u);
    EXPECT_EQ(joined(writes), "POST /p HTTP/1.1\r\nHost: \r\nContent-Length: 10000\r\n\r\n" + body);
}

TEST(RequestWriter, StreamAndBodyErrorsComeBackUnchanged) {
    FailingWriter w(1);
    protocol::Buffer unused;
    clientHTTP client(w, unused);
    Request req = eventRequest("{}");
    EXPECT_EQ(client.SendRequest(req).message(), "pipe gone");

    Request broken;
    broken.Path = "/p";
    broken.Body = std::make_shared<FailingBody>();
    // The writer would still answer "pipe gone", so getting "no body" shows that the body is read
    // before anything reaches the stream.
    EXPECT_EQ(client.SendRequest(broken).message(), "no body");
}

// Uses EXPECT because ASSERT needs a function that returns void. The number of writes is stored
// just when the caller asks for it.
std::string serialize(Response& r, size_t* writes = nullptr) {
    auto [a, b] = memPipe();
    base::Error err = responseSerializeRaw(r, *a);
    EXPECT_FALSE(err) << err.message();
    if (writes) *writes = a->writes().size();
    return joined(a->writes());
}

TEST(ResponseWriter, ShutdownNotFoundAndFailureBytes) {
    auto ok = CreateSuccessResponse("STOP NOW", "", "", 200, "tx-in-headers");
    size_t writes = 0;
    // "tx-in-headers" does not appear: the X-Request-Id line is written from TransactionID, which
    // is empty here, and is present even so. No length is sent either; "Connection: close" tells
    // the reader that the body runs to the end of the stream.
    EXPECT_EQ(serialize(*ok, &writes),
              "HTTP/1.1 200 OK\r\n"
              "Connection: close\r\n"
              "Content-Type: text/json\r\n"
              "X-Request-Id: \r\n"
              "\r\n"
              "STOP NOW");
    // A byte stream gets the answer in one write.
    EXPECT_EQ(writes, 1u);

    auto notFound = CreateErrorResponse(404, "", base::newError("ErrInvalidPluginPath"));
    // The error text appears twice, as the error code header and as the body.
    EXPECT_EQ(serialize(*notFound),
              "HTTP/1.1 404 Not Found\r\n"
              "Connection: close\r\n"
              "Content-Type: text/plain\r\n"
              "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
              "X-Request-Id: \r\n"
              "\r\n"
              "ErrInvalidPluginPath");

    auto failed = CreateErrorResponse(500, "", base::newError("handler broke"));
    EXPECT_EQ(serialize(*failed),
              "HTTP/1.1 500 Internal Server Error\r\n"
              "Connection: close\r\n"
              "Content-Type: text/plain\r\n"
              "Velmora-Plugin-Error-Code: handler broke\r\n"
              "X-Request-Id: \r\n"
              "\r\n"
              "handler broke");
}

TEST(ResponseWriter, RequestIdComesFromTransactionID) {
    Response r;
    r.Status = 299;  // no reason phrase
    r.TransactionID = "tx-9";
    r.Headers.add("X-Request-Id", "a");
    r.Headers.add("X-Request-Id", "b");
    r.Headers.set("Content-Length", "5");
    r.Headers.set("Transfer-Encoding", "chunked");
    r.Headers.set("Trailer", "x");
    r.Headers.set("Bad Name", "x");
    r.Headers.set("X-Multi", "l1\nl2");
    // The blank after the status stays even without a reason phrase. "tx-9" replaces both
    // X-Request-Id values, the framing fields and the invalid name are left out, and the line
    // break in X-Multi becomes a blank.
    EXPECT_EQ(serialize(r),
              "HTTP/1.1 299 \r\n"
              "Connection: close\r\n"
              "X-Multi: l1 l2\r\n"
              "X-Request-Id: tx-9\r\n"
              "\r\n");
}

TEST(ResponseWriter, NothingIsWrittenWhenTheBodyOrStatusIsBad) {
    Response broken;
    broken.Body = std::make_shared<FailingBody>();
    auto [a, b] = memPipe();
    // The body is read in full before the status line goes out, so a failing body cannot leave
    // half an answer behind.
    EXPECT_EQ(responseSerializeRaw(broken, *a).message(), "no body");
    Response bad;
    // 1000 and 99 lie just outside the three-digit range from 100 to 999.
    bad.Status = 1000;
    EXPECT_TRUE(responseSerializeRaw(bad, *a));
    bad.Status = 99;
    EXPECT_TRUE(responseSerializeRaw(bad, *a));
    // One check covers the three attempts, since they share the pipe.
    EXPECT_TRUE(a->writes().empty());
}

TEST(ResponseWriter, AMessageStreamGetsEveryPieceAsAMessageOfItsOwn) {
    // The failure point of 1000 is far beyond the 11 pieces expected, so this writer just records.
    FailingWriter w(1000, true);
    auto ok = CreateSuccessResponse("STOP NOW", "", "", 200, "tx-in-headers");
    ASSERT_FALSE(responseSerializeRaw(*ok, w));
    // Status line, Connection line, four pieces per header line (an empty value is no
    // write: an empty message would read as the end), empty line, body.
    const std::vector<std::string> expected = {"HTTP/1.1 200 OK\r\n",
                                               "Connection: close\r\n",
                                               "Content-Type",
                                               ": ",
                                               "text/json",
                                               "\r\n",
                                               "X-Request-Id",
                                               ": ",
                                               "\r\n",
                                               "\r\n",
                                               "STOP NOW"};
    // Joined, the pieces are the same bytes that a byte stream gets in one write; the split is the
    // sole difference.
    EXPECT_EQ(w.pieces_, expected);
}

TEST(ResponseWriter, FirstWriteErrorEndsTheAnswer) {
    struct Case {
        bool boundaries;
        int failAt;
    };
    // In pieces, write 8 is the ": " after X-Request-Id, so that case stops in the middle of a
    // header line. The byte stream has a single write, so there 1 is the one place to fail.
    for (const Case c :
         {Case{true, 1}, Case{true, 2}, Case{true, 3}, Case{true, 8}, Case{false, 1}}) {
        FailingWriter w(c.failAt, c.boundaries);
        auto r = CreateSuccessResponse("STOP NOW", "", "", 200, "");
        EXPECT_EQ(responseSerializeRaw(*r, w).message(), "pipe gone") << c.failAt;
        // The writer neither retries nor goes on: the refused call is the last one.
        EXPECT_EQ(w.calls_, c.failAt);
        // Pieces accepted before the failure stay written; nothing is taken back.
        EXPECT_EQ(w.written_.size() > 0, c.failAt > 1);
    }
}

}  // namespace
}  // namespace protocol::http
