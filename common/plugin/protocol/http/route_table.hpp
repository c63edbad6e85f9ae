// Routes and the path router built from them. Built once, it is only read afterwards, so one
// table can serve every exchange of a server at once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/plugin/protocol/model.hpp"

namespace protocol::http {

namespace detail {
class Router;
}  // namespace detail

class RouteTable {
  public:
    RouteTable();
    explicit RouteTable(const std::vector<std::shared_ptr<Route>>& routes);
    RouteTable(const RouteTable& other);
    ~RouteTable();
    RouteTable& operator=(const RouteTable&) = delete;

    // Registers each route's path template after those already there; the first match wins.
    void add(const std::vector<std::shared_ptr<Route>>& routes);
    // Finds the route of a request by its decoded path and binds its path variables.
    void resolve(Request& request, std::string_view decodedPath) const;

  private:
    std::unique_ptr<detail::Router> router_;
    // Parallel to the router's templates.
    std::vector<std::shared_ptr<Route>> routes_;
};

}  // namespace protocol::http
