#include "common/plugin/protocol/http/raw.hpp"

#include <string>

#include "common/plugin/protocol/http/detail/buffered_reader.hpp"
#include "common/plugin/protocol/http/detail/message_reader.hpp"
#include "common/plugin/protocol/http/detail/syntax.hpp"
#include "common/runtime/base/format.hpp"

namespace protocol::http {

namespace {

bool skippedInResponse(std::string_view key) {
    return key == "Content-Length" || key == "Transfer-Encoding" || key == "Trailer";
}

base::Error put(base::Writer& w, std::string_view piece) {
    return base::writeAll(w, std::span<const char>(piece.data(), piece.size())).err;
}

}  // namespace

base::Error responseSerializeRaw(Response& response, base::Writer& writer) {
    protocol::Headers headers = response.Headers;
    headers.set(HeaderRequestID, response.TransactionID);
    ResponseStatus status = response.Status;
    if (status < 100 || status > 999) return base::errorf("invalid status code %d", status);

    std::string body;
    if (response.Body) {
        auto content = readAll(*response.Body);
        if (!content.ok()) return content.error();
        body = std::move(content.value());
    }

    std::string statusLine = "HTTP/1.1 " + std::to_string(status) + " ";
    statusLine.append(statusText(status)).append("\r\n");
    if (base::Error e = put(writer, statusLine)) return e;
    if (base::Error e = put(writer, "Connection: close\r\n")) return e;
    for (const auto& [name, values] : headers) {
        if (skippedInResponse(name) || !validHeaderName(name)) continue;
        for (const std::string& v : values) {
            if (base::Error e = put(writer, name)) return e;
            if (base::Error e = put(writer, ": ")) return e;
            if (base::Error e = put(writer, detail::cleanHeaderValue(v))) return e;
            if (base::Error e = put(writer, "\r\n")) return e;
        }
    }
    if (base::Error e = put(writer, "\r\n")) return e;
    if (!body.empty()) return put(writer, body);
    return {};
}

base::Result<std::shared_ptr<Response>> responseDeserializeRaw(base::Reader& reader,
                                                               ReadLimits limits) {
    auto in = std::make_shared<detail::BufferedReader>(reader);
    auto received = detail::readResponse(in, limits);
    if (!received.ok()) return received.error();
    return newResponseFrom(std::move(received.value()));
}

}  // namespace protocol::http
