#pragma once

#include <memory>
#include <vector>

#include "common/plugin/protocol/http/model.hpp"
#include "common/plugin/protocol/http/route_table.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace protocol::http {

// The receiving side of one exchange: reads one request, finds its route, writes one
// response. Both streams must outlive it and the request it returns.
class serverHTTP {
  public:
    serverHTTP(base::Reader& reader, base::Writer& writer, ReadLimits limits = {});
    ~serverHTTP();
    serverHTTP(const serverHTTP&) = delete;
    serverHTTP& operator=(const serverHTTP&) = delete;

    // Registers each route's path template, in order; the first match wins.
    void RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes);
    // Takes a table built once for many exchanges instead of registering routes anew.
    void UseRoutes(std::shared_ptr<const RouteTable> table) { routes_ = std::move(table); }
    // Reads one request head and resolves its route; the body stays on the stream. A stream
    // that ends before the first byte gives base::endOfStream() itself.
    base::Result<std::shared_ptr<Request>> ReceiveRequest();
    // Writes the response piece by piece with "Connection: close"; to a HEAD request, every
    // piece but the body, whatever the route.
    base::Error SendResponse(Response& response);

  private:
    base::Reader& reader_;
    base::Writer& writer_;
    ReadLimits limits_;
    // The request received last was a HEAD request: its answer carries no body.
    bool headOnly_ = false;
    // Absent until routes are registered; shared with other exchanges once UseRoutes ran.
    std::shared_ptr<const RouteTable> routes_;
};

}  // namespace protocol::http
