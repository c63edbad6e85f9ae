#pragma once

#include <memory>

#include "common/plugin/protocol/http/model.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace protocol::http {

// The sending side of one exchange: writes one request, reads one response. Both streams
// must outlive it; usually both are the same connection.
class clientHTTP {
  public:
    clientHTTP(base::Writer& writer, base::Reader& reader, ReadLimits limits = {})
        : writer_(writer), reader_(reader), limits_(limits) {}

    // Writes `request` as "POST <Path> HTTP/1.1" with its headers and a content length,
    // through a 4,096-byte buffer. Stream errors come back unchanged.
    base::Error SendRequest(Request& request);
    // The HTTP request that SendRequest writes; reads `request.Body` to learn its length.
    base::Result<HTTPRequest> CreateHTTPRequest(Request& request);
    // Reads one response, its body whole. Stream and syntax errors come back unchanged.
    base::Result<std::shared_ptr<Response>> ReceiveResponse();

  private:
    base::Writer& writer_;
    base::Reader& reader_;
    ReadLimits limits_;
};

// Writes an HTTP request: request line, Host, User-Agent, Content-Length, the other headers
// in ascending order of their names, the empty line and the body, in writes of at most
// 4,096 bytes.
base::Error writeRequest(const HTTPRequest& request, base::Writer& writer);

}  // namespace protocol::http
