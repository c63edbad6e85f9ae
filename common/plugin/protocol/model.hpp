#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/plugin/protocol/body.hpp"
#include "common/plugin/protocol/headers.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"

namespace protocol {

// An HTTP status code.
using ResponseStatus = int64_t;
// Query parameters of a request.
using Parameters = std::map<std::string, std::vector<std::string>>;

inline constexpr ResponseStatus StatusOK = 200;
inline constexpr ResponseStatus StatusNotFound = 404;
inline constexpr ResponseStatus StatusInternalServerError = 500;

struct Request;
struct Response;
struct Route;

// The handler of a route: a response, or an error.
using HandleRoute = std::function<base::Result<std::shared_ptr<Response>>(Request&)>;

// A path template and the handler that answers requests on it.
struct Route {
    std::string Path;
    HandleRoute Handle;
};

struct Request {
    // The target: the path to post to, or as received (path, then "?" and the query).
    std::string Path;
    protocol::Headers Headers;
    protocol::Body Body;
    Parameters Params;
    // On the receiving side: the route whose template matched, or none.
    std::shared_ptr<const protocol::Route> Route;
    // On the receiving side: the matched template's variables; none without a match.
    std::optional<std::map<std::string, std::string>> PathParams;
    // Left empty: a request's transaction identifier travels in its "X-Request-Id" header.
    std::string TransactionID;
};

struct Response {
    protocol::Headers Headers;
    protocol::Body Body;
    ResponseStatus Status = StatusOK;
    // Written as the "X-Request-Id" header of every response sent; filled from that header
    // of every response received.
    std::string TransactionID;

    // Turns this response into an error response: status, the error code and plain-text
    // headers, and a body of the error's text followed by the base64 form of the former
    // body, if there was one.
    void SetError(ResponseStatus status, const base::Error& err);
};

std::shared_ptr<Response> CreateSuccessResponse(std::string body, std::string_view brokerPath,
                                                std::string_view persistData, ResponseStatus status,
                                                std::string_view transactionID);

std::shared_ptr<Response> CreateErrorResponse(ResponseStatus status, std::string_view brokerPath,
                                              const base::Error& err);

}  // namespace protocol
