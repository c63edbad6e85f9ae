// Reading a typical event request: the bytes the reporter sends for one event, read as the
// request server reads a request (head, route, then the body to its end). Target: 300 MB/s
// or more. Baseline: splitting the same bytes into lines and header fields and copying the
// body, the least any reader does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/plugin/protocol/body.hpp"
#include "common/plugin/protocol/headers.hpp"
#include "common/plugin/protocol/http/client.hpp"
#include "common/plugin/protocol/http/server.hpp"
#include "src/model/malware_detection_message.hpp"

namespace {

// What the reporter writes for one event.
std::string eventRequest() {
    model::MalwareDetectionMessage message{
        .Hostname = "localhost",
        .Source = "Source",
        .Message =
            R"(Trojan:Win32/Wacatac.B!ml detected in C:\Users\alice\Downloads\invoice.pdf.exe)",
        .CreatedAt = base::localTimestamp(base::Clock::now()),
    };
    protocol::Request request;
    request.Headers.set(protocol::HeaderUserAgent, "longRunningPlugin");
    request.Headers.set(protocol::HeaderBrokerPath, "/malwareDetection");
    request.Headers.set(protocol::HeaderPersistData, "true");
    request.Headers.set(protocol::HeaderRequestID, "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    request.Path = "/malware/data";
    request.Body = protocol::bodyOf(model::marshalJSON(message).value());
    protocol::Buffer out;
    protocol::Buffer unused;
    protocol::http::clientHTTP client(out, unused);
    if (client.SendRequest(request)) std::abort();
    return std::string(out.unread());
}

// The request's bytes, read in place: the connection the server reads in the field hands
// over bytes it already holds, so no copy per request is measured.
class ViewReader : public base::Reader {
  public:
    explicit ViewReader(std::string_view bytes) : rest_(bytes) {}
    base::IoResult Read(std::span<char> buffer) override {
        if (rest_.empty()) return {0, base::endOfStream()};
        const size_t n = std::min(buffer.size(), rest_.size());
        std::memcpy(buffer.data(), rest_.data(), n);
        rest_.remove_prefix(n);
        return {n, {}};
    }

  private:
    std::string_view rest_;
};

// One route, as the request server registers for every connection.
const std::vector<std::shared_ptr<protocol::Route>>& routes() {
    static const std::vector<std::shared_ptr<protocol::Route>> table = {
        std::make_shared<protocol::Route>(protocol::Route{"/malware/data", nullptr}),
    };
    return table;
}

void BM_ReadEventRequest(benchmark::State& state) {
    const std::string bytes = eventRequest();
    for (auto _ : state) {
        ViewReader in(bytes);
        protocol::Buffer out;
        protocol::http::serverHTTP server(in, out);
        server.RegisterRoutes(routes());
        auto request = server.ReceiveRequest();
        if (!request.ok() || !request.value()->Route || !request.value()->Body) {
            state.SkipWithError("the request did not read back");
            break;
        }
        auto body = protocol::readAll(*request.value()->Body, 1 << 20);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["request_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadEventRequest);

void BM_BaselineSplitRequest(benchmark::State& state) {
    const std::string bytes = eventRequest();
    for (auto _ : state) {
        std::string_view rest = bytes;
        std::vector<std::pair<std::string, std::string>> fields;
        fields.reserve(8);
        std::string requestLine;
        for (;;) {
            const size_t end = rest.find("\r\n");
            if (end == std::string_view::npos) break;
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end + 2);
            if (line.empty()) break;
            if (requestLine.empty()) {
                requestLine.assign(line);
                continue;
            }
            const size_t colon = line.find(':');
            fields.emplace_back(std::string(line.substr(0, colon)),
                                std::string(line.substr(colon + 1)));
        }
        std::string body(rest);
        benchmark::DoNotOptimize(fields);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BaselineSplitRequest);

}  // namespace

BENCHMARK_MAIN();
