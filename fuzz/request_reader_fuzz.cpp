// Reads one request with routes registered, then its body, as the request server does.

#include <cstdint>
#include <cstdlib>

#include "common/plugin/protocol/body.hpp"
#include "common/plugin/protocol/http/model.hpp"
#include "common/plugin/protocol/http/server.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and shared by every input; the last pattern has a brace that is never closed.
    static const std::vector<std::shared_ptr<protocol::Route>> routes = {
        std::make_shared<protocol::Route>(protocol::Route{"/malware/shutdown", nullptr}),
        std::make_shared<protocol::Route>(protocol::Route{"/items/{id}/x{n:[0-9]+}", nullptr}),
        std::make_shared<protocol::Route>(protocol::Route{"/rest/{all:.*}", nullptr}),
        std::make_shared<protocol::Route>(protocol::Route{"/bad/{", nullptr}),
    };
    // The first input byte sets the read size and is not part of the request: 0x03 gives reads of
    // at most 3 bytes, 0x00 of at most 4096.
    fuzzing::SplitReader in(data, size);
    protocol::Buffer out;
    protocol::http::ReadLimits limits;
    limits.maxHead = 16 << 10;
    protocol::http::serverHTTP server(in, out, limits);
    server.RegisterRoutes(routes);
    auto request = server.ReceiveRequest();
    if (!request.ok()) return 0;
    const protocol::Request& r = *request.value();
    // Every received name is a canonical token.
    for (const auto& [name, values] : r.Headers) {
        if (protocol::http::canonicalHeaderKey(name) != name || values.empty()) std::abort();
    }
    // A matched route and path parameters must come together: one without the other aborts.
    if ((r.Route == nullptr) == r.PathParams.has_value()) std::abort();
    if (r.Body) {
        auto body = protocol::readAll(*r.Body, 1 << 20);
        // A body is cut from the input, so it cannot be longer. A body that fails to read is
        // accepted.
        if (body.ok() && body.value().size() > size) std::abort();
    }
    return 0;
}
