/*
 * Pairs each route with a router template of the same index, so that a match leads straight to its
 * route. Both lists must grow together.
 */
#include "common/plugin/protocol/http/route_table.hpp"

#include "common/plugin/protocol/http/detail/router.hpp"

namespace protocol::http {

RouteTable::RouteTable() : router_(std::make_unique<detail::Router>()) {}

RouteTable::RouteTable(const std::vector<std::shared_ptr<Route>>& routes) : RouteTable() {
    add(routes);
}

// The router is copied, so adding to the copy leaves the original alone; the Route objects stay
// shared.
RouteTable::RouteTable(const RouteTable& other)
    : router_(std::make_unique<detail::Router>(*other.router_)), routes_(other.routes_) {}

RouteTable::~RouteTable() = default;

void RouteTable::add(const std::vector<std::shared_ptr<Route>>& routes) {
    routes_.reserve(routes_.size() + routes.size());
    for (const auto& route : routes) {
        // A null route registers an empty template, which never matches but keeps the indexes
        // aligned.
        router_->add(route ? std::string_view(route->Path) : std::string_view());
        routes_.push_back(route);
    }
}

void RouteTable::resolve(Request& request, std::string_view decodedPath) const {
    if (auto m = router_->match(decodedPath)) {
        request.Route = routes_[m->index];
        request.PathParams = std::move(m->vars);
    }
}

}  // namespace protocol::http
