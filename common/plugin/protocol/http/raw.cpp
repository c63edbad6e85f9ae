#include "common/plugin/protocol/http/raw.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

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

base::Error responseSerializeRaw(Response& response, base::Writer& writer, bool withBody) {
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

    // The pieces in wire order. Where the stream keeps write boundaries each is a write (and
    // a message) of its own; on a byte stream the peer cannot tell, and one write saves a
    // system call and a wake-up of the peer per piece.
    std::vector<std::string_view> pieces;
    std::string statusLine = "HTTP/1.1 " + std::to_string(status) + " ";
    statusLine.append(statusText(status)).append("\r\n");
    pieces.push_back(statusLine);
    pieces.push_back("Connection: close\r\n");
    std::deque<std::string> values;  // stays where it is as it grows: pieces point into it
    for (const auto& [name, list] : headers) {
        if (skippedInResponse(name) || !validHeaderName(name)) continue;
        for (const std::string& v : list) {
            values.push_back(detail::cleanHeaderValue(v));
            pieces.insert(pieces.end(), {name, ": ", values.back(), "\r\n"});
        }
    }
    pieces.push_back("\r\n");
    if (withBody) pieces.push_back(body);
    if (writer.keepsWriteBoundaries()) {
        for (std::string_view piece : pieces) {
            // An empty write would be an empty message: the end of the stream.
            if (piece.empty()) continue;
            if (base::Error e = put(writer, piece)) return e;
        }
        return {};
    }
    std::string whole;
    size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    whole.reserve(size);
    for (std::string_view piece : pieces) whole.append(piece);
    return put(writer, whole);
}

base::Result<std::shared_ptr<Response>> responseDeserializeRaw(base::Reader& reader,
                                                               ReadLimits limits) {
    auto in = std::make_shared<detail::BufferedReader>(reader);
    auto received = detail::readResponse(in, limits);
    if (!received.ok()) return received.error();
    return newResponseFrom(std::move(received.value()));
}

}  // namespace protocol::http
