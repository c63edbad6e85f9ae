#pragma once

#include <memory>

#include "common/plugin/protocol/http/detail/buffered_reader.hpp"
#include "common/plugin/protocol/http/model.hpp"
#include "platform/base/result.hpp"

namespace protocol::http::detail {

// The head section grew past its limit.
const base::Error& errHeadTooLarge();

// Reads one request head and sets up its body on `in` (left unread). The stream ending
// before the first byte gives base::endOfStream() unchanged.
base::Result<HTTPRequest> readRequest(const std::shared_ptr<BufferedReader>& in,
                                      const ReadLimits& limits);

// Reads one response, its body whole.
base::Result<HTTPResponse> readResponse(const std::shared_ptr<BufferedReader>& in,
                                        const ReadLimits& limits);

}  // namespace protocol::http::detail

namespace protocol::http::detail {

// Reads header fields up to the empty line, each line counted against `budget`. Names
// become canonical; values lose surrounding blanks; repeated names keep every value in
// order.
base::Result<protocol::Headers> readFields(BufferedReader& in, size_t& budget);

}  // namespace protocol::http::detail
