/*
 * Parses HTTP/1.x requests and responses from a BufferedReader. Both readers spend one byte
 * budget, limits.maxHead, on the first line and the header fields together, then let chunked and
 * contentLength decide how the body is framed. A request gets a body reader that pulls from the
 * same BufferedReader later, so that body must be read to its end before another message is read
 * from it. A response body is read here at once and kept only up to limits.maxBody. ChunkedBody
 * calls back into readFields for its trailer.
 */
#include "common/plugin/protocol/http/detail/message_reader.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/plugin/protocol/body.hpp"
#include "common/plugin/protocol/http/detail/body_readers.hpp"
#include "common/plugin/protocol/http/detail/syntax.hpp"
#include "common/runtime/base/format.hpp"

namespace protocol::http::detail {

namespace {

// Longest Content-Length accepted: 18 digits cannot overflow.
constexpr size_t kMaxLengthDigits = 18;

// Setting bit 0x20 maps "C" to "c", but also "@" to a backquote, so the comparison is exact only
// against text made of letters, as "chunked" is.
bool equalsFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
}

// "HTTP/1.x"
bool parseVersion(std::string_view v) {
    return v.size() == 8 && v.substr(0, 7) == "HTTP/1." && v[7] >= '0' && v[7] <= '9';
}

// "scheme://" at the start: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isSchemeStart(std::string_view t) {
    auto alpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    if (t.empty() || !alpha(t[0])) return false;
    size_t i = 1;
    while (i < t.size() && (alpha(t[i]) || (t[i] >= '0' && t[i] <= '9') || t[i] == '+' ||
                            t[i] == '-' || t[i] == '.')) {
        ++i;
    }
    return t.substr(i, 3) == "://";
}

// Every byte of the target is a URI character or a well-formed escape.
bool validTargetChars(std::string_view t, bool allowBrackets) {
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (isURIChar(c)) continue;
        // Brackets enclose an IPv6 host such as [::1], which only absolute and CONNECT targets can
        // carry.
        if (allowBrackets && (c == '[' || c == ']')) continue;
        if (c == '%' && i + 2 < t.size() && isHex(static_cast<unsigned char>(t[i + 1])) &&
            isHex(static_cast<unsigned char>(t[i + 2]))) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// The method decides part of what is accepted: "*" goes only with OPTIONS, and a bare "host:443"
// only with CONNECT. A path or an absolute URL may come with any method.
bool validTarget(std::string_view method, std::string_view target) {
    if (target.empty()) return false;
    if (target.front() == '/') return validTargetChars(target, false);
    if (target == "*") return method == "OPTIONS";
    if (isSchemeStart(target)) return validTargetChars(target, true);
    if (method == "CONNECT")
        return validTargetChars(target, true) && target.find('/') == target.npos;
    return false;
}

base::Error fieldError(const char* what, std::string_view line) {
    return base::errorf("%s: %s", what, quotePeer(line));
}

// The one length of all Content-Length values, or -1 when there is none.
base::Result<int64_t> contentLength(const protocol::Headers& h) {
    const auto* values = h.values("Content-Length");
    if (!values) return int64_t{-1};
    // Signs are refused below, so a parsed length is never negative and -1 can stand for "none
    // yet".
    int64_t length = -1;
    for (const std::string& value : *values) {
        std::string_view rest = value;
        // A list of identical lengths counts as one.
        for (;;) {
            size_t comma = rest.find(',');
            std::string_view item = trimOWS(rest.substr(0, comma));
            if (item.empty() || item.size() > kMaxLengthDigits) {
                return fieldError("bad Content-Length", value);
            }
            int64_t n = 0;
            for (char c : item) {
                if (c < '0' || c > '9') return fieldError("bad Content-Length", value);
                n = n * 10 + (c - '0');
            }
            // length carries over between list items and between header lines: "5, 5" gives 5, and
            // "5, 6" fails on its second item.
            if (length >= 0 && n != length) return fieldError("conflicting Content-Length", value);
            length = n;
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    return length;
}

// True for a chunked body; an error for any other transfer coding.
base::Result<bool> chunked(const protocol::Headers& h) {
    const auto* values = h.values("Transfer-Encoding");
    if (!values) return false;
    // Only a single value naming this one coding passes; "gzip, chunked" or two header lines end
    // in the error below.
    if (values->size() == 1 && equalsFold(trimOWS((*values)[0]), "chunked")) return true;
    std::string all;
    for (const auto& v : *values) all += (all.empty() ? "" : ", ") + v;
    return fieldError("unsupported transfer encoding", all);
}

}  // namespace

const base::Error& errHeadTooLarge() {
    static const base::Error err = base::newError("message head too large");
    return err;
}

// Reads lines up to and including the empty one. Each line costs at least its LF, so the budget
// bounds the number of fields as well as their length. The caller's budget is reduced in place.
base::Result<protocol::Headers> readFields(BufferedReader& in, size_t& budget) {
    protocol::Headers headers;
    // Room for the usual line and name, so they are allocated once per message.
    std::string line, key;
    line.reserve(128);
    key.reserve(32);
    for (;;) {
        if (base::Error err = in.readLine(line, budget, errHeadTooLarge())) {
            if (err.is(base::endOfStream())) return errUnexpectedEOF();
            return err;
        }
        std::string_view text = line;
        if (text.empty()) return headers;
        if (text.front() == ' ' || text.front() == '\t') {
            return fieldError("folded header line", text);
        }
        // The first colon divides the line, so "Host: a:80" has the value "a:80". The name is not
        // trimmed: a space before the colon is part of what the token check sees.
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) return fieldError("malformed header line", text);
        std::string_view name = text.substr(0, colon);
        if (!canonicalTokenInto(name, key)) return fieldError("invalid header field name", name);
        std::string_view value = trimOWS(text.substr(colon + 1));
        if (!isFieldValue(value)) {
            return base::errorf("invalid header field value for %s", quotePeer(name));
        }
        // Stored under the canonical key and not under name: Headers compares case exactly, and
        // lookups such as "Host" rely on one spelling.
        headers.add(key, value);
    }
}

namespace {

// Reads a response body to its end. It is kept while it fits in `keep` bytes; a longer one
// is dropped as it arrives, so that no answer, however long, costs more memory than that.
base::Error readBody(base::Reader& body, size_t keep, HTTPResponse& resp) {
    std::string kept;
    bool dropped = false;
    std::vector<char> chunk(64 * 1024);
    // A reader that keeps returning nothing without an error would spin for ever.
    int emptyReads = 0;
    for (;;) {
        base::IoResult r = body.Read(chunk);
        if (r.count > 0) {
            emptyReads = 0;
            // kept never exceeds keep, so the subtraction cannot wrap. With keep 100 and 80 bytes
            // kept, 30 more do not fit into the remaining 20 and the whole body is dropped.
            if (!dropped && r.count <= keep - kept.size()) {
                kept.append(chunk.data(), r.count);
            } else if (!dropped) {
                dropped = true;
                std::string().swap(kept);
            }
        } else if (!r.err && ++emptyReads >= 100) {
            return base::newError("no progress reading body");
        }
        // Checked after the bytes, since a read can return both. An error fails the response even
        // when the body has been dropped.
        if (r.err) {
            if (!r.err.is(base::endOfStream())) return r.err;
            break;
        }
    }
    // A dropped body is a success that leaves HasBody untouched, which sets it apart from a body
    // that was read and is empty.
    if (dropped) return {};
    resp.HasBody = true;
    resp.Body = std::move(kept);
    return {};
}

}  // namespace

base::Result<HTTPRequest> readRequest(const std::shared_ptr<BufferedReader>& in,
                                      const ReadLimits& limits) {
    size_t budget = limits.maxHead;
    std::string line;
    // Empty lines ahead of the request line are skipped.
    do {
        // Empty lines are charged to the same budget, so they cannot go on for ever.
        auto r = in->readLine(budget, errHeadTooLarge());
        if (!r.ok()) {
            // Plain end of stream means that the reader never got a byte; after so much as an
            // empty line it is unexpected.
            if (r.error().is(base::endOfStream()) && in->started()) return errUnexpectedEOF();
            return r.error();
        }
        line = std::move(r.value());
    } while (line.empty());

    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed. "GET /a HTTP/1.1" has them at 3 and 6, so the target is the
    // 2 characters from 4.
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
        return fieldError("malformed HTTP request", line);
    }
    HTTPRequest req;
    req.Method = line.substr(0, sp1);
    req.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.Proto = line.substr(sp2 + 1);
    if (!isToken(req.Method)) return fieldError("invalid method", req.Method);
    if (!validTarget(req.Method, req.Target))
        return fieldError("invalid request target", req.Target);
    if (!parseVersion(req.Proto)) return fieldError("malformed HTTP version", req.Proto);

    auto headers = readFields(*in, budget);
    if (!headers.ok()) return headers.error();
    req.Header = std::move(headers.value());

    if (const auto* hosts = req.Header.values("Host"); hosts && hosts->size() > 1) {
        return base::newError("too many Host headers");
    }
    auto isChunked = chunked(req.Header);
    if (!isChunked.ok()) return isChunked.error();
    auto length = contentLength(req.Header);
    if (!length.ok()) return length.error();
    // With both present the end of the body would be ambiguous, so the request is refused;
    // readResponse lets Transfer-Encoding win instead.
    if (*isChunked && *length >= 0) {
        return base::newError("both Transfer-Encoding and Content-Length in request");
    }
    // The body reader shares ownership of in, so the buffer outlives this call, but the stream
    // behind it is only a reference and must outlive the body.
    if (*isChunked) {
        req.ContentLength = -1;
        req.Body = std::make_shared<ChunkedBody>(in, limits.maxHead);
    } else if (*length > 0) {
        req.ContentLength = *length;
        req.Body = std::make_shared<LengthBody>(in, static_cast<uint64_t>(*length));
    }
    return req;
}

base::Result<HTTPResponse> readResponse(const std::shared_ptr<BufferedReader>& in,
                                        const ReadLimits& limits) {
    size_t budget = limits.maxHead;
    auto r = in->readLine(budget, errHeadTooLarge());
    if (!r.ok()) {
        // A response was due: a stream that ends before it is no clean end.
        if (r.error().is(base::endOfStream())) return errUnexpectedEOF();
        return r.error();
    }
    std::string_view line = *r;

    HTTPResponse resp;
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return fieldError("malformed HTTP response", line);
    resp.Proto = std::string(line.substr(0, sp1));
    if (!parseVersion(resp.Proto)) return fieldError("malformed HTTP version", resp.Proto);
    std::string_view rest = line.substr(sp1 + 1);
    std::string_view code = rest.substr(0, 3);
    // "200" and "200 OK" pass, while "2000" fails because its fourth character is no space.
    if (code.size() != 3 || code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' ||
        code[2] < '0' || code[2] > '9' || (rest.size() > 3 && rest[3] != ' ')) {
        return fieldError("malformed HTTP status code", rest.substr(0, rest.find(' ')));
    }
    resp.StatusCode = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (rest.size() > 4) resp.Reason = std::string(rest.substr(4));
    if (!isFieldValue(resp.Reason)) return fieldError("malformed HTTP response", line);

    auto headers = readFields(*in, budget);
    if (!headers.ok()) return headers.error();
    resp.Header = std::move(headers.value());

    // These statuses have no body whatever their headers say, so no framing is looked at. A 1xx
    // response is returned like a final one.
    if (resp.StatusCode < 200 || resp.StatusCode == 204 || resp.StatusCode == 304) return resp;

    auto isChunked = chunked(resp.Header);
    if (!isChunked.ok()) return isChunked.error();
    std::shared_ptr<base::Reader> body;
    if (*isChunked) {
        // Transfer-Encoding overrides any Content-Length.
        body = std::make_shared<ChunkedBody>(in, limits.maxHead);
    } else {
        auto length = contentLength(resp.Header);
        if (!length.ok()) return length.error();
        // A length of 0 returns without setting HasBody, unlike an empty chunked body, which goes
        // through readBody.
        if (*length == 0) return resp;
        if (*length > 0) {
            body = std::make_shared<LengthBody>(in, static_cast<uint64_t>(*length));
        } else {
            // Without either header the body runs to the end of the stream, so nothing can follow
            // it on this connection.
            body = std::make_shared<UntilCloseBody>(in);
        }
    }
    if (base::Error err = readBody(*body, limits.maxBody, resp)) return err;
    return resp;
}

}  // namespace protocol::http::detail
