/*
 * Runs one HTTP exchange over a borrowed reader and writer. Receiving parses the request head,
 * notes whether the method was HEAD and looks up the route by the decoded path. Sending uses that
 * note to decide about the body, so the request has to be received first.
 */
#include "common/plugin/protocol/http/server.hpp"

#include "common/plugin/protocol/http/detail/buffered_reader.hpp"
#include "common/plugin/protocol/http/detail/message_reader.hpp"
#include "common/plugin/protocol/http/detail/syntax.hpp"
#include "common/plugin/protocol/http/raw.hpp"

namespace protocol::http {

namespace {

// The path of a request target with its escapes decoded; the query is left out.
std::string decodedPath(std::string_view target) {
    if (target.empty()) return {};
    if (target.front() != '/') {
        size_t scheme = target.find("://");
        if (scheme == std::string_view::npos) return {};  // "*" or an authority
        target = target.substr(scheme + 3);
        size_t slash = target.find_first_of("/?");
        if (slash == std::string_view::npos || target[slash] == '?') return {};
        target = target.substr(slash);
    }
    target = target.substr(0, target.find('?'));
    std::string out;
    // The empty path returned for a malformed escape matches no template, since a valid one starts
    // with "/".
    if (!detail::percentDecode(target, out)) return {};
    return out;
}

}  // namespace

serverHTTP::serverHTTP(base::Reader& reader, base::Writer& writer, ReadLimits limits)
    : reader_(reader), writer_(writer), limits_(limits) {}

serverHTTP::~serverHTTP() = default;

void serverHTTP::RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes) {
    // A table shared with other exchanges is never changed: this one gets its own copy.
    auto table = routes_ ? std::make_shared<RouteTable>(*routes_) : std::make_shared<RouteTable>();
    table->add(routes);
    routes_ = std::move(table);
}

base::Result<std::shared_ptr<Request>> serverHTTP::ReceiveRequest() {
    auto in = std::make_shared<detail::BufferedReader>(reader_);
    auto received = detail::readRequest(in, limits_);
    if (!received.ok()) return received.error();
    // Must be read before the next line moves the request away.
    headOnly_ = received.value().Method == "HEAD";
    auto request = newRequestFrom(std::move(received.value()));
    if (routes_) routes_->resolve(*request, decodedPath(request->Path));
    return request;
}

base::Error serverHTTP::SendResponse(Response& response) {
    return responseSerializeRaw(response, writer_, !headOnly_);
}

}  // namespace protocol::http
