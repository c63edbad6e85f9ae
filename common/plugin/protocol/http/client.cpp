/*
 * Turns a Request into an HTTP/1.1 POST, writes it to one stream and reads the answer from
 * another. SendRequest first calls CreateHTTPRequest, which splits and escapes the path and reads
 * the body whole to learn its length, then writeRequest, which puts the complete message together
 * in memory before its first write. A bad path or a failing body therefore sends nothing.
 * ReceiveResponse only passes the reader and the limits on to responseDeserializeRaw.
 */
#include "common/plugin/protocol/http/client.hpp"

#include <algorithm>
#include <string>

#include "common/plugin/protocol/http/detail/buffered_reader.hpp"
#include "common/plugin/protocol/http/detail/syntax.hpp"
#include "common/plugin/protocol/http/raw.hpp"
#include "common/runtime/base/format.hpp"

namespace protocol::http {

namespace {

constexpr size_t kWriteBuffer = 4096;

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as controls.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Escapes every byte that cannot stand for itself; well-formed escapes are kept.
base::Error appendEscaped(std::string& out, std::string_view part, bool query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < part.size(); ++i) {
        auto c = static_cast<unsigned char>(part[i]);
        if (c == '%') {
            // A kept escape needs two hex digits after the percent sign: "%2F" passes as it is,
            // while "%2" at the end of the part is an error.
            if (i + 2 >= part.size() || !detail::isHex(static_cast<unsigned char>(part[i + 1])) ||
                !detail::isHex(static_cast<unsigned char>(part[i + 2]))) {
                return base::errorf("invalid URL escape %s", detail::quotePeer(part.substr(i, 3)));
            }
            out.append(part.substr(i, 3));
            i += 2;
        } else if (detail::isURIChar(c) && (query || c != '?')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then the low half: byte 0xC3 gives kHex[12] and kHex[3], so "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return {};
}

struct Target {
    std::string host;
    std::string target;
};

// The host (from an absolute URL) and the request target (escaped path, "?" and query).
base::Result<Target> parsePath(std::string_view path) {
    if (path.empty()) return base::newError("invalid request path \"\"");
    if (hasControl(path)) {
        return base::errorf("invalid control character in request path %s",
                            detail::quotePeer(path));
    }
    path = path.substr(0, path.find('#'));
    Target t;
    size_t scheme = path.find("://");
    if (scheme != std::string_view::npos && path.front() != '/') {
        std::string_view rest = path.substr(scheme + 3);
        size_t end = rest.find_first_of("/?");
        t.host = std::string(rest.substr(0, end));
        if (t.host.find(' ') != std::string::npos) {
            return base::errorf("invalid host in request path %s", detail::quotePeer(path));
        }
        path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (path.empty() || path.front() == '?') t.target = "/";
    } else if (path.front() != '/') {
        return base::errorf("invalid request path %s", detail::quotePeer(path));
    }
    size_t q = path.find('?');
    if (base::Error e = appendEscaped(t.target, path.substr(0, q), false)) return e;
    if (q != std::string_view::npos) {
        t.target += '?';
        if (base::Error e = appendEscaped(t.target, path.substr(q + 1), true)) return e;
    }
    return t;
}

// These names are left out of the header loop because writeRequest writes the first three itself
// and always frames the body by length, which leaves no use for the other two.
bool skippedInRequest(std::string_view key) {
    return key == "Host" || key == "User-Agent" || key == "Content-Length" ||
           key == "Transfer-Encoding" || key == "Trailer";
}

}  // namespace

base::Error writeRequest(const HTTPRequest& request, base::Writer& writer) {
    std::string out;
    out.reserve(kWriteBuffer);
    out.append(request.Method).append(" ").append(request.Target).append(" HTTP/1.1\r\n");
    out.append("Host: ").append(request.Host).append("\r\n");
    if (const auto* ua = request.Header.values("User-Agent"); ua && !ua->empty()) {
        std::string value = detail::cleanHeaderValue(ua->front());
        if (!value.empty()) out.append("User-Agent: ").append(value).append("\r\n");
    }
    out.append("Content-Length: ")
        .append(std::to_string(std::max<int64_t>(request.ContentLength, 0)))
        .append("\r\n");
    // A name that fails validHeaderName is left out without an error; a key with several values
    // gives one line per value.
    for (const auto& [key, values] : request.Header) {
        if (skippedInRequest(key) || !validHeaderName(key)) continue;
        for (const std::string& v : values) {
            out.append(key).append(": ").append(detail::cleanHeaderValue(v)).append("\r\n");
        }
    }
    out.append("\r\n");
    if (request.ContentLength > 0) {
        if (!request.Body)
            return base::errorf("ContentLength=%d with no body", request.ContentLength);
        size_t head = out.size();
        auto content = readAll(*request.Body, static_cast<size_t>(request.ContentLength));
        if (!content.ok()) return content.error();
        // The length is already in the head, so a body of 8 bytes under a length of 10 must fail
        // here, before the first write; the receiver would otherwise wait for the other two.
        if (content->size() != static_cast<size_t>(request.ContentLength)) {
            return base::errorf("ContentLength=%d with Body length %d", request.ContentLength,
                                content->size());
        }
        out.resize(head);
        out.append(content.value());
    }
    // 10,000 bytes go out as 4,096, 4,096 and 1,808; the first failed write ends the loop.
    for (size_t off = 0; off < out.size(); off += kWriteBuffer) {
        size_t n = std::min(kWriteBuffer, out.size() - off);
        base::IoResult r = base::writeAll(writer, std::span<const char>(out.data() + off, n));
        if (r.err) return r.err;
    }
    return {};
}

// Reads request.Body to its end and gives the result a fresh body over the same bytes; a path
// error returns before the body is touched.
base::Result<HTTPRequest> clientHTTP::CreateHTTPRequest(Request& request) {
    auto target = parsePath(request.Path);
    if (!target.ok()) return target.error();
    HTTPRequest out;
    out.Method = "POST";
    out.Target = std::move(target->target);
    out.Host = std::move(target->host);
    out.Header = request.Headers;
    std::string content;
    if (request.Body) {
        auto read = readAll(*request.Body);
        if (!read.ok()) return read.error();
        content = std::move(read.value());
    }
    out.ContentLength = static_cast<int64_t>(content.size());
    out.Body = bodyOf(std::move(content));
    return out;
}

base::Error clientHTTP::SendRequest(Request& request) {
    auto httpRequest = CreateHTTPRequest(request);
    if (!httpRequest.ok()) return httpRequest.error();
    return writeRequest(*httpRequest, writer_);
}

base::Result<std::shared_ptr<Response>> clientHTTP::ReceiveResponse() {
    return responseDeserializeRaw(reader_, limits_);
}

}  // namespace protocol::http
