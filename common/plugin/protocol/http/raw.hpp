#pragma once

#include <memory>

#include "common/plugin/protocol/http/model.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace protocol::http {

// Writes `response` as an HTTP/1.1 response ending at connection close: the status line,
// "Connection: close", the headers in ascending order of their names with "X-Request-Id"
// taken from TransactionID, the empty line and the body, each piece its own write. Nothing
// is written when the body cannot be read. Without `withBody` (the answer to a HEAD request)
// everything but the body is written.
base::Error responseSerializeRaw(Response& response, base::Writer& writer, bool withBody = true);

// Reads one HTTP/1.1 response through a 4,096-byte read-ahead buffer, its body whole.
base::Result<std::shared_ptr<Response>> responseDeserializeRaw(base::Reader& reader,
                                                               ReadLimits limits = {});

}  // namespace protocol::http
