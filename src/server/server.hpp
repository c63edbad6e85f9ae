#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/plugin/protocol/http/route_table.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/context.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/logger/log.hpp"

namespace server {

// Answers the agent's requests on a listener: one connection at a time, one request per
// connection, dispatched to the first route whose path template matches.
class Server {
  public:
    // A client gets this long to deliver its request head, and this many bytes for it.
    static constexpr base::Duration kDefaultRequestHeadTimeout{10 * base::Duration::Second};
    static constexpr size_t kRequestHeadLimit = 1 << 20;

    Server(std::shared_ptr<logger::Log> log, std::vector<std::shared_ptr<protocol::Route>> routes);

    // Serves connections on its own accept thread until `ctx` is done, then closes the
    // listener and returns without waiting for that thread; see acceptLoopDone.
    void Serve(const base::Context& ctx, std::shared_ptr<base::Listener> listener);

    // One request and its response. The end of the stream before any byte is no error.
    base::Error handleRequest(base::Reader& reader, base::Writer& writer);

    // Closed when the accept loop has ended. The loop may outlive Serve by as long as a
    // connected client takes to send its request.
    base::Signal acceptLoopDone() const { return loopDone_; }

    // Closed once the answer being written at the time of the call is out and its connection
    // closed; already closed when no request is being answered. The answer to the shutdown
    // request is written while the process stops: the process waits on this, not on the
    // accept loop, so clients that are still sending requests never hold it.
    base::Signal answerInProgress() const;

    // Zero or less: no time bound.
    void setRequestHeadTimeout(base::Duration d) { state_->headTimeout = d; }

  private:
    // The exchange, if any, whose request has reached its route and is being answered.
    class Answering {
      public:
        void begin();
        void end();
        base::Signal current() const;

      private:
        mutable std::mutex mutex_;
        base::Signal current_ = closedSignal();
        static base::Signal closedSignal();
    };

    // What the accept thread shares with the server; it may outlive the Server itself.
    struct State {
        std::shared_ptr<logger::Log> log;
        std::vector<std::shared_ptr<protocol::Route>> routes;
        // The routes' router, built once for every connection of the accept loop.
        std::shared_ptr<const protocol::http::RouteTable> table;
        base::Duration headTimeout = kDefaultRequestHeadTimeout;
        std::shared_ptr<Answering> answering = std::make_shared<Answering>();
    };
    // `answering` (may be null) is marked before the request is dispatched; the caller ends it.
    static base::Error handle(const State& state, base::Reader& reader, base::Writer& writer,
                              Answering* answering);
    // `stop` is the done signal of Serve's context: it ends a pause after a failed accept.
    static void acceptLoop(std::shared_ptr<const State> state,
                           std::shared_ptr<base::Listener> listener, std::string transaction,
                           base::Signal stop, base::Signal done);

    std::shared_ptr<State> state_;
    base::Signal loopDone_;
};

// Dispatches a request to its route: 404 without one, 500 when the handler fails, else the
// handler's response unchanged.
std::shared_ptr<protocol::Response> process(protocol::Request& request);

}  // namespace server
