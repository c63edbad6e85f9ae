// Reads one response, its body whole, as the event reporter does; then writes it back out.

#include <cstdint>
#include <cstdlib>

#include "common/plugin/protocol/body.hpp"
#include "common/plugin/protocol/http/model.hpp"
#include "common/plugin/protocol/http/raw.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::SplitReader in(data, size);
    protocol::http::ReadLimits limits;
    limits.maxHead = 16 << 10;
    limits.maxBody = 64 << 10;
    auto response = protocol::http::responseDeserializeRaw(in, limits);
    if (!response.ok()) return 0;
    protocol::Response& r = *response.value();
    if (r.Status < 100 || r.Status > 999) std::abort();
    if (r.TransactionID != r.Headers.get("X-Request-Id")) std::abort();
    std::string body;
    if (r.Body) body = protocol::readAll(*r.Body).value();
    r.Body = protocol::bodyOf(body);
    // What was read can always be written, and reads back the same.
    protocol::Buffer out;
    if (protocol::http::responseSerializeRaw(r, out)) std::abort();
    protocol::Buffer copy(std::string(out.unread()));
    limits.maxHead = 1 << 20;
    limits.maxBody = 1 << 20;
    auto again = protocol::http::responseDeserializeRaw(copy, limits);
    if (!again.ok() || again.value()->Status != r.Status) std::abort();
    bool noBody = r.Status < 200 || r.Status == 204 || r.Status == 304;
    std::string body2;
    if (again.value()->Body) body2 = protocol::readAll(*again.value()->Body).value();
    if (!noBody && body2 != body) std::abort();
    return 0;
}
