#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/plugin/protocol/model.hpp"
#include "platform/base/result.hpp"

namespace protocol::http {

// Bounds of the message reader: nothing a peer sends makes it hold more than these.
struct ReadLimits {
    // Start line and header fields together (and the trailer section of a chunked body).
    size_t maxHead = 1 << 20;
    // The most of a received response body that is kept; a longer body is still read to its
    // end, and dropped as it arrives.
    size_t maxBody = 16 << 20;
};

// An HTTP/1.1 request, as read from a stream or as about to be written.
struct HTTPRequest {
    std::string Method;
    // The request target as on the wire: escaped path, "?" and the query.
    std::string Target;
    // From an absolute URL target (written as the "Host" line), else empty.
    std::string Host;
    std::string Proto = "HTTP/1.1";
    // Received: names in canonical form. Written: as given.
    protocol::Headers Header;
    // Received: the unread body on the stream, none without one. Written: ContentLength bytes.
    protocol::Body Body;
    // -1 when unknown (chunked); 0 when there is no body.
    int64_t ContentLength = 0;
};

// An HTTP/1.1 response as read from a stream; its body read whole.
struct HTTPResponse {
    int StatusCode = 0;
    std::string Proto;
    std::string Reason;
    protocol::Headers Header;
    bool HasBody = false;
    std::string Body;
};

std::shared_ptr<Request> newRequestFrom(HTTPRequest received);
base::Result<std::shared_ptr<Response>> newResponseFrom(HTTPResponse received);

// The reason phrase of a status code, or empty text for a code without one.
std::string_view statusText(int64_t status);

// Header-name helpers shared by the reader and the writers.
bool validHeaderName(std::string_view name);
// First letter and every letter after a hyphen upper case, the rest lower case; a name with
// characters outside the token set is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace protocol::http
